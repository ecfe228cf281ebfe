SCENARIO_DESC="field sequence 'static-gateway-dies': a static uplink kept, then its line dies with the link up: DOWN for good, and no working uplink is left (the watch once counted the dead gateway as one)"
SCENARIO_NEEDS="pppoe pppoe-server"

# the long run of seeds 3001-3030 (main at e6336c1): truth-down-with-uplink on seed 3030
# (generic-5port, event 125, DOWN for 515 s), seed 3006 (generic-5port, event 115) and seed
# 3013 (generic-4port, event 173), each with the static protocol and ISP 'gw' dead ('die gw')
# or its gateway gone ('gwdown gw') long before: the daemon rightly DOWN, but the field's
# deaths left no record the watch read, so it took the dead gateway for a working uplink
# (the ISP's gateway_gone record now tells it). Cut by hand to the events that matter;
# with the watch before that record it breaks truth-down-with-uplink some 135 s after
# the death.
FIELD_LIST_TEXT='10 proto static
10 plug gw 2
10 quiet
10 die gw
1700 quiet'

. "$SIM_HOME/field/player.sh"
