// The daemon on a stock network service: no network_sync, netifd's own
// status replies (no "state"), no "disconnect", bridges that netifd re-makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "portelect/core.h"
#include "portelect/detect.h"
#include "portelect/ports.h"

namespace portelect {
namespace {

using test::stock_status_json;
using test::TestNode;

const char *const kWan = "network.interface.wan";

class StockNode : public ::testing::Test {
 protected:
  void SetUp() override {
    test::BoardOptions o;
    o.stock = true;
    test::write_board(t, o);
    t.shell.answer("port_detect\\.sh", "0\n");
    t.bus.set_status(kWan, stock_status_json("dhcp", false, false));
    ASSERT_EQ(bridge_handle_init(t.node), 0);
    port_elect_handle_timeout(t.node);
  }
  void cycle() {
    t.kernel.advance(5);
    port_elect_handle_timeout(t.node);
  }
  // A DHCP uplink on switch port 2, its reply seen by the module on eth0.2,
  // and on eth0 once the WAN layout names the port so.
  void plug_uplink() {
    t.shell.answer("port_detect\\.sh 2$", "1\n");
    t.kernel.add_device("eth0.2", PRIV_FLAG_DHCP);
    t.kernel.add_device("eth0", PRIV_FLAG_DHCP);
    for (const char *lan : {"eth1.1", "eth1.3", "eth1.4"}) t.kernel.add_device(lan);
  }
  TestNode t;
};

TEST_F(StockNode, ConnectsOnAWorkingDhcpUplinkWithoutComplaint) {
  plug_uplink();
  t.bus.set_status(kWan, stock_status_json("dhcp", true, false, "10.0.0.1"));
  t.console.clear();
  cycle();
  EXPECT_EQ(t.node.detect.last_status, STATUS_UP);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "0");
  EXPECT_EQ(t.node.ports.if_array[1].is_wan, 1);
  EXPECT_STREQ(t.node.detect.detect_conf.state, "connected");
  EXPECT_STREQ(t.node.detect.detect_conf.gateway, "10.0.0.1");
  EXPECT_FALSE(t.console.contains("Failed to get wan_type"));
}

// pending is "connecting": a connection that was up survives one such run,
// not two, as with the platform's own state.
TEST_F(StockNode, PendingCountsAsConnectingAndNoLinkAsDisconnected) {
  plug_uplink();
  t.bus.set_status(kWan, stock_status_json("dhcp", true, false));
  cycle();
  ASSERT_EQ(t.node.detect.last_status, STATUS_UP);
  t.bus.set_status(kWan, stock_status_json("dhcp", false, true));
  cycle();
  EXPECT_EQ(t.node.detect.last_dial_status, 1);
  EXPECT_EQ(t.node.detect.last_status, STATUS_UP);
  cycle();
  EXPECT_EQ(t.node.detect.last_dial_status, 0);
  EXPECT_EQ(t.node.detect.last_status, STATUS_DOWN);
  EXPECT_EQ(t.root.read("/tmp/portElection"), "1");

  t.bus.set_status(kWan, stock_status_json("dhcp", true, false));
  cycle();
  ASSERT_EQ(t.node.detect.last_status, STATUS_UP);
  t.bus.set_status(kWan, stock_status_json("dhcp", false, false));
  cycle();
  EXPECT_EQ(t.node.detect.last_dial_status, 0);
  EXPECT_EQ(t.node.detect.last_status, STATUS_DOWN);
}

}  // namespace
}  // namespace portelect
