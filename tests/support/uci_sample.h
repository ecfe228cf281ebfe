// A small "network" package with named and anonymous sections, a list and
// two routes, shared by the UCI engine, command and interop tests.
#pragma once

namespace portelect::test {

inline constexpr char kSampleNetwork[] =
    "config interface 'lan'\n"
    "\toption ifname 'eth0'\n"
    "\toption proto 'static'\n"
    "\toption ipaddr '192.168.1.1'\n"
    "\tlist dns '8.8.8.8'\n"
    "\n"
    "config interface 'wan'\n"
    "\toption ifname 'eth0.2'\n"
    "\toption proto 'dhcp'\n"
    "\n"
    "config route\n"
    "\toption target '0.0.0.0'\n"
    "\toption nexthop '10.0.0.1'\n"
    "\n"
    "config route\n"
    "\toption target '10.1.0.0'\n";

}  // namespace portelect::test
