// Single configuration values, read afresh on every call: a change of the
// configuration takes effect at the next call.
#include "portelect/config.h"
#include "portelect/log.h"
#include "src/config/text_util.h"
#include "src/config/uci_read.h"

namespace portelect {
namespace {

// The string getters that answer 0 done (also for an absent option, buffer
// untouched) and 1 failed.
int get_string_or_keep(Node &node, const char *fn, const char *path, char *buf, size_t cap) {
  if (!buf) return 1;
  // A null buffer has already been turned away, so the configuration is not read for it.
  OptionRead r = read_uci_option(node, path, "lookup ptr");
  switch (r.status) {
    case OptionStatus::NoContext:
      LOG_E_AS(node, fn, "uci_alloc_context failed...");
      return 1;
    case OptionStatus::Error:
      return 1;
    case OptionStatus::Absent:
      // The result is the same as for a found value, so a caller that needs a default must put it
      // in buf first.
      return 0;
    case OptionStatus::Found:
      copy_bounded(buf, cap, r.value.c_str());
      return 0;
  }
  return 1;
}

// "1" is 1, "0" is 0, anything else (and every failure) -1.
int get_flag(Node &node, const char *path, const char *label) {
  OptionRead r = read_uci_option(node, path, label, {nullptr, nullptr, true});
  if (r.status != OptionStatus::Found) return -1;
  // The whole text is compared, so "01" or "on" gives -1 and is not taken as enabled.
  if (r.value == "1") return 1;
  if (r.value == "0") return 0;
  return -1;
}

// atoi of the value, -1 when absent or on failure.
int get_number(Node &node, const char *path, const char *label) {
  OptionRead r = read_uci_option(node, path, label, {nullptr, nullptr, true});
  if (r.status != OptionStatus::Found) return -1;
  // Text without digits gives 0, not -1; "12x" gives 12 and 4294967298 gives INT_MAX. A stored
  // "-1" looks the same as a failure.
  return atoi_like(r.value.c_str());
}

// The WAN types live in the platform's own package network_sync; a stock
// image has none and names the protocol in the network package instead. The
// first is asked quietly, so a stock node does not report its absence every
// cycle; only where it holds no type does the network package answer.
int get_type_or_proto(Node &node, const char *fn, const char *sync_path, const char *proto_path,
                      char *buf, size_t cap) {
  if (!buf) return 1;
  OptionSource quiet;
  quiet.report_error = false;
  OptionRead r = read_uci_option(node, sync_path, "lookup ptr", quiet);
  if (r.status == OptionStatus::NoContext) {
    LOG_E_AS(node, fn, "uci_alloc_context failed...");
    return 1;
  }
  if (r.status == OptionStatus::Found) {
    copy_bounded(buf, cap, r.value.c_str());
    return 0;
  }
  return get_string_or_keep(node, fn, proto_path, buf, cap);
}

}  // namespace

// buf needs all 16 bytes even for a short value, because copy_bounded zero-fills up to the cap:
// "1" writes one character and 15 zeros.
int uci_get_wanv6_enable(Node &node, char *buf) {
  return get_string_or_keep(node, __func__, "protocol.wanv6.enable", buf, 16);
}

int uci_get_wan_type(Node &node, char *buf) {
  return get_type_or_proto(node, __func__, "network_sync.wan.wan_type", "network.wan.proto", buf,
                           16);
}

int uci_get_wanv6_type(Node &node, char *buf) {
  return get_type_or_proto(node, __func__, "network_sync.wanv6.wan_type", "network.wanv6.proto",
                           buf, 32);
}

int uci_get_detect_mode(Node &node, char *buf, int size) {
  // A negative size must stop here: cast to size_t it would become a huge cap.
  if (!buf || size <= 0) return -1;
  OptionRead r = read_uci_option(node, "portElect.@portElection[0].mode", "lookup ptr");
  // Unlike get_string_or_keep, an absent option is a failure here, and buf stays as it was.
  if (r.status != OptionStatus::Found) return -1;
  copy_bounded(buf, static_cast<size_t>(size), r.value.c_str());
  return 0;
}

int uci_get_wan_name(Node &node, char *buf) {
  if (!buf) {
    LOG_E(node, "uci_alloc_context failed...");
    return -1;
  }
  OptionRead r =
      read_uci_option(node, "network.wan.ifname", "lookup ptr", {nullptr, nullptr, true});
  // Only the message is special to this status; the next check returns -1 for it as for an absent
  // option.
  if (r.status == OptionStatus::NoContext) LOG_E(node, "uci_alloc_context failed...");
  if (r.status != OptionStatus::Found) return -1;
  copy_bounded(buf, 16, r.value.c_str());
  return 0;
}

int uci_get_vlan_enable(Node &node) { return get_flag(node, "network.vlan.enable", "vlan enable"); }

int uci_get_guest_enable(Node &node) { return get_flag(node, "wifi.guest.enable", "vlan enable"); }

int uci_get_vlan_id(Node &node) { return get_number(node, "network.vlan.id", "vlan id"); }

int uci_get_vlan_priority(Node &node) {
  return get_number(node, "network.vlan.priority", "priority");
}

// A result of 0 can come from text without digits, so only -1 tells that no value was read.
int uci_get_guest_vlan_id(Node &node) {
  return get_number(node, "wifi.guest.vlan_id", "guest vlan id");
}

}  // namespace portelect
