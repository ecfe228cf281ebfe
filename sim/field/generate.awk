# The field-run event generator: a random, weighted sequence of field events
# for one node, as lines "GAP KIND ARGS..." (GAP: tenths of a second to wait
# before the event). It is a pure function of its inputs, so a seed always
# gives the same list; the player skips an event that the world at its turn
# makes meaningless (unplugging a cable that is not plugged), which keeps
# every cut of the list playable for the shrinker.
#
#   awk -v seed=S -v count=N -v ports="1 2 3 4" -f generate.awk
#
# The generator keeps its own account of where each cable is, so that most
# events act on something: a plug takes a free port, an unplug a plugged ISP.
BEGIN {
  srand(seed)
  nports = split(ports, port, " ")
  # The ISPs of the node (see field/world.sh): name and plug weight.
  nisp = split("up two lanhost slow ac gw v6 vl dead", isp, " ")
  split("30 10 8 8 8 8 6 6 6", ispw, " ")
  for (i = 1; i <= nisp; i++) { ispat[isp[i]] = ""; ispsum += ispw[i] }
  # Event kinds and weights: the cables most, since the layout follows them.
  nk = split("plug unplug move movepoll flap force unforce reload proto vlan neigh role broker kill term quiet", kind, " ")
  split("28 9 8 5 5 4 4 4 3 2 3 2 3 3 2 12", kw, " ")
  for (i = 1; i <= nk; i++) ksum += kw[i]
  proto = "dhcp"; vlan = "off"; neigh = 0; role = "none"
  for (n = 1; n <= count; n++) print gap(), event()
}

function pick(hi) { return int(rand() * hi) + 1 }

# From well inside one 5 s cycle to several cycles.
function gap(r) {
  r = rand()
  if (r < 0.5) return 3 + int(rand() * 47)
  if (r < 0.85) return 50 + int(rand() * 100)
  return 150 + int(rand() * 150)
}

function weighted(sum, names, weights, cnt,   r, i) {
  r = rand() * sum
  for (i = 1; i <= cnt; i++) { r -= weights[i]; if (r < 0) return names[i] }
  return names[cnt]
}

function free_port(   tries, p, i, used) {
  for (tries = 0; tries < 12; tries++) {
    p = port[pick(nports)]
    used = 0
    for (i = 1; i <= nisp; i++) if (ispat[isp[i]] == p) used = 1
    if (!used) return p
  }
  return ""
}

function plugged(   i, list, cnt, l) {
  cnt = 0
  for (i = 1; i <= nisp; i++) if (ispat[isp[i]] != "") l[++cnt] = isp[i]
  if (cnt == 0) return ""
  return l[pick(cnt)]
}

function event(   k, name, p, q) {
  k = weighted(ksum, kind, kw, nk)
  if (k == "plug") return plug_event()
  if (k == "unplug" || k == "move" || k == "movepoll" || k == "flap") {
    name = plugged()
    # nothing plugged: the cable goes in instead
    if (name == "") return plug_event()
    if (k == "unplug") { ispat[name] = ""; return "unplug " name }
    if (k == "flap") return "flap " name " " (1 + pick(3)) " " (4 + pick(20))
    p = free_port()
    if (p == "") return "flap " name " " (1 + pick(3)) " " (4 + pick(20))
    ispat[name] = p
    return k " " name " " p
  }
  # a force stays in effect until the next force event clears it
  if (k == "force" || k == "unforce") {
    forced = !forced
    if (!forced) return "unforce"
    return "force " (rand() < 0.6 ? "answered" : "unanswered") " " pick(8)
  }
  # the settings change to another value; back to the usual one most often
  if (k == "proto") {
    if (proto != "dhcp") proto = "dhcp"; else proto = rand() < 0.5 ? "pppoe" : "static"
    return "proto " proto
  }
  if (k == "vlan") {
    if (vlan != "off") vlan = "off"; else vlan = rand() < 0.7 ? 10 : 835
    return "vlan " vlan
  }
  if (k == "neigh") {
    neigh = neigh != 0 ? 0 : 2 ^ (pick(nports) - 1)
    return "neigh " neigh
  }
  if (k == "role") {
    if (role != "none") role = "none"; else role = rand() < 0.6 ? "AP" : "RE"
    return "role " role
  }
  return k
}

function plug_event(   name, p, q) {
    p = free_port()
    # every port taken: one cable comes out first
    if (p == "") { name = plugged(); ispat[name] = ""; return "unplug " name }
    for (q = 0; q < 10; q++) { name = weighted(ispsum, isp, ispw, nisp); if (ispat[name] == "") break }
    if (ispat[name] != "") { ispat[name] = ""; return "unplug " name }
    ispat[name] = p
    if (name == "slow") return "plug slow " p " " (3 + pick(15))
    return "plug " name " " p
}
