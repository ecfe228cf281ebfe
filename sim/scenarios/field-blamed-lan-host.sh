SCENARIO_DESC="field sequence 'blamed-lan-host': a dead gateway's lease while a LAN host's DHCP server answers too: the LAN host's port is blamed first, but once the lease comes through the dead ISP's own port the LAN host's port must be back in the search"

# the long run of seeds 4001-4030 (main at bee4fe0): convergence-layout on seed 4017
# (generic-4port, event 55), seed 4028 (generic-5port, event 54) and seed 4014
# (generic-5port, events 28 and 51): with several ports answering DHCP, the lease of
# an ISP whose gateway is dead was pinned on the first answering entry in table
# order, the LAN host's port, which was held out of br-wan; the next lease came from
# the same dead gateway through its own port, yet the LAN host's port stayed held
# (the blames add up), and with both held the redial had only a silent port: the
# bound of three redials used up, the working LAN host left in br-lan. Cut by hand to
# that world on the 4-port board: ISP 'two' on port 3 with its gateway dead (its
# server still hands out leases and knows the node), a silent cable on port 2, the
# LAN host's server on port 1, then the daemon killed so that the respawned one dials
# with all three ports in br-wan (two's server answers at once, the LAN host's, new
# to the node, some 3 s later: both are seen). It breaks convergence-layout (port 1
# held in br-lan) about 90 s after the kill; the node must now lay port 1 out.
FIELD_LIST_TEXT='20 plug two 3
5 gwdown two
5 plug dead 2
10 quiet
50 plug lanhost 1
10 kill
10 quiet'

. "$SIM_HOME/field/player.sh"
