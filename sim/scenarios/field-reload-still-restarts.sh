SCENARIO_DESC="field sequence 'reload-still-restarts': a DHCP uplink whose gateway is dead, then a reload: no more than three dial restarts after it while nothing else changes"

# the long run of seeds 4001-4030 (main at bee4fe0): truth-still-restarts on seed
# 4028 (generic-5port, event 54, after an unforce), seed 4017 (generic-4port, event 55,
# detection back on after a mesh neighbour left) and truth-still-restarts with
# still-dial-restarts on seed 4029 (generic-4port, event 81): four dial restarts in a
# world that did not change, each time after a re-layout with a dead gateway. The
# still world's count compared masks of the interface table's entries' carriers, and
# a re-layout (the table read again, the carriers zeroed) between the cycle's port
# poll and its world check left a mask that the next poll took for a changed world:
# the count started over after the re-layout's own redial. Cut by hand to a reload,
# the shortest re-layout: ISP 'two' plugged, its gateway dead at once (its server
# still hands out leases), the reload 30 s later. With the count reset it breaks
# truth-still-restarts and still-dial-restarts about 50 s after the reload; the node
# must now stop after three dial restarts and hold every invariant.
FIELD_LIST_TEXT='20 plug two 2
5 gwdown two
300 reload
10 quiet'

. "$SIM_HOME/field/player.sh"
