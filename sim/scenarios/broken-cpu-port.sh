SCENARIO_DESC="made to fail: the board puts port 3 on eth0 (CPU port 5) though its VLAN is tagged on CPU port 0"
BOARD_FAULT=wrong-cpu-port
SIM_SLOW=1  # made to miss its bound: no need to stretch it

# The ordinary start of detection, which the broken board must spoil.
scenario_run() { broken_board_run; }
