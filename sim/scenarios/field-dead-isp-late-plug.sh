SCENARIO_DESC="field sequence 'dead-isp-late-plug': a DHCP ISP whose line died, plugged into another port with a late first answer: it stays silent (the player once started its server again, so a dead ISP answered)"
SCENARIO_NEEDS="pppoe pppoe-server"

# the long run of seeds 3001-3030 (main at e6336c1): truth-down-with-uplink on seed 3006
# (generic-5port, event 153, dhcp): ISP 'slow' died (event 112), was unplugged, and was
# plugged into port 3 with a late answer (event 136, 'plug slow 3 14'); the late plug
# started its DHCP server again, so a dead ISP handed out leases whose gateway was gone and
# the watch counted it as a working uplink. Cut by hand to the events that matter; with the
# player before the mend it breaks truth-down-with-uplink some 135 s after the plug.
FIELD_LIST_TEXT='10 plug slow 3
10 die slow
10 unplug slow
10 plug slow 4 5
1600 quiet'

. "$SIM_HOME/field/player.sh"
