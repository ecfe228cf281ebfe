SCENARIO_DESC="made to fail: the board's VLAN table has no device option in port 3's section"
BOARD_FAULT=no-device
SIM_SLOW=1  # made to miss its bound: no need to stretch it

# The ordinary start of detection, which the broken board must spoil.
scenario_run() { broken_board_run; }
