# procd's part in a field run: the daemon's service instance, respawned by
# procd's rules with the respawn values of the package's init script (bash,
# inside the sandbox; sourced by the player, pure functions but for the
# PROCD_* state).
#
# procd's rules for an instance with respawn THRESHOLD TIMEOUT RETRY
# (procd_set_param respawn; 3600 5 5 for each value not given): when the
# process ends, a life shorter than THRESHOLD seconds (whole seconds since
# its start) adds one to the instance's count, a longer one sets it to 0;
# a count above RETRY halts the instance for good (RETRY 0: never); else it
# is started again TIMEOUT seconds after the end. Its exit status does not
# matter. An init script without a respawn line is never respawned.

# procd_respawn_of FILE: "THRESHOLD TIMEOUT RETRY" of the init script's
# instance, or "off".
procd_respawn_of() {
  awk '
    $1 == "procd_set_param" && $2 == "respawn" {
      split("3600 5 5", v, " ")
      for (i = 3; i <= 5 && i <= NF; i++) {
        w = $i
        if (w ~ /^#/) break
        # ${respawn_threshold:-3600} stands for its default
        if (w ~ /:-[0-9]+}$/) { sub(/^.*:-/, "", w); sub(/}$/, "", w) }
        if (w ~ /^[0-9]+$/) v[i - 2] = w
      }
      print v[1], v[2], v[3]
      found = 1
      exit
    }
    END { if (!found) print "off" }' "$1"
}

PROCD_THRESHOLD=3600 PROCD_TIMEOUT=5 PROCD_RETRY=5 PROCD_COUNT=0 PROCD_OFF=0

# procd_setup "THRESHOLD TIMEOUT RETRY" | off
procd_setup() {
  if [ "$1" = off ]; then
    PROCD_OFF=1
    return 0
  fi
  read -r PROCD_THRESHOLD PROCD_TIMEOUT PROCD_RETRY <<<"$1"
  PROCD_COUNT=0
}

# The values in words.
procd_values() { if [ "$PROCD_OFF" = 1 ]; then echo off; else echo "$PROCD_THRESHOLD $PROCD_TIMEOUT $PROCD_RETRY"; fi; }

# procd_on_exit RUNTIME: the instance ended after RUNTIME whole seconds;
# true when procd starts it again (after PROCD_TIMEOUT s), false when it
# halts it.
procd_on_exit() {
  [ "$PROCD_OFF" = 0 ] || return 1
  if [ "$1" -lt "$PROCD_THRESHOLD" ]; then
    PROCD_COUNT=$((PROCD_COUNT + 1))
  else
    PROCD_COUNT=0
  fi
  ! { [ "$PROCD_RETRY" -gt 0 ] && [ "$PROCD_COUNT" -gt "$PROCD_RETRY" ]; }
}
