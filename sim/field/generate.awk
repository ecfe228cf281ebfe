# The field-run event generator: a random, weighted sequence of field events
# for one node, as lines "GAP KIND ARGS..." (GAP: tenths of a second to wait
# before the event). It is a pure function of the seed and the board's
# ports, so a seed on a board always gives the same list; the player skips
# an event that the world at its turn makes meaningless (unplugging a cable
# that is not plugged), which keeps every cut of the list playable for the
# shrinker.
#
#   awk -v seed=S -v count=N -v ports="1 2 3 4" -f generate.awk
#
# Its numbers come from its own generator, integers only (Lehmer's, modulus
# 2^31-1, multiplier 48271: every product stays below 2^47, exact in the
# doubles of any awk), never from srand/rand, whose sequences differ between
# awks (mawk and gawk give other lists for one seed) and their builds. The
# list of N events is the first N of any longer one.
#
# The generator keeps its own account of where each cable is, so that most
# events act on something: a plug takes a free port, an unplug a plugged ISP.
BEGIN {
  M = 2147483647
  seed_state(seed)
  nports = split(ports, port, " ")
  # The ISPs of the node (see field/model.sh): name and plug weight.
  nisp = split("up two lanhost slow ac ac2 gw v6 vl dead", isp, " ")
  split("30 10 8 8 8 5 8 6 6 6", ispw, " ")
  for (i = 1; i <= nisp; i++) { ispat[isp[i]] = ""; ispsum += ispw[i] }
  # Event kinds and weights: the cables most, since the layout follows them.
  # Each death or silent gateway brings a quiet time of its own.
  nk = split("plug unplug move movepoll flap force unforce reload proto vlan neigh role broker kill term quiet die revive gwdown gwup lossy websave ifrestart", kind, " ")
  split("28 9 8 5 5 16 10 4 3 2 3 2 3 3 2 8 7 4 6 3 2 2 2", kw, " ")
  for (i = 1; i <= nk; i++) ksum += kw[i]
  proto = "dhcp"; vlan = "off"; neigh = 0; role = "none"; follow = ""
  # the gap first: it draws its numbers before the event's, and a follow
  # event's gap depends on the shape the last event began
  for (n = 1; n <= count; n++) { g = gap(); print g, event() }
}

# The seed's first state: mixed by a square (so that neighbouring seeds do
# not give related sequences), then a few steps.
function seed_state(s,   h, i) {
  s = int(s) % 67108859
  h = (s * s + 7919 * s + 1) % 67108859
  X = h % (M - 1) + 1
  for (i = 0; i < 8; i++) next_int()
}

function next_int() { X = (X * 48271) % M; return X }

# 0 .. hi-1, and 1 .. hi
function rnd(hi) { return next_int() % hi }
function pick(hi) { return rnd(hi) + 1 }
# 2 to the power b, by products (an awk built without its maths has no ^)
function bit(b,   v) { v = 1; while (b-- > 0) v *= 2; return v }
# true with probability pct/100
function chance(pct) { return rnd(100) < pct }

# From well inside one 5 s cycle to several cycles. A force's re-layout
# comes once the force is in place (a cycle or two: 8 to 25 s); a force
# whose cable went in first waits for the search to find that ISP (25 to 40 s),
# and so does a death.
function gap(r) {
  if (follow == "" && !struck && first_line() != "") follow = "strike"
  if (follow == "strike") return 250 + rnd(150)
  if (follow == "after-force" || follow == "neigh-back") return 80 + rnd(170)
  if (follow ~ /^(force-answered|die|gwdown) /) return 250 + rnd(150)
  r = rnd(100)
  if (r < 50) return 3 + rnd(47)
  if (r < 85) return 50 + rnd(100)
  return 150 + rnd(150)
}

function weighted(sum, names, weights, cnt,   r, i) {
  r = rnd(sum)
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

# A plugged ISP; with a pattern, one whose name matches it; with a state,
# one in it as the generator's account has it: "live" (its line and
# gateway answer), "dead" (its line died), "gwoff" (its gateway is silent).
function plugged(pat, state,   i, l, cnt) {
  cnt = 0
  for (i = 1; i <= nisp; i++)
    if (ispat[isp[i]] != "" && (pat == "" || isp[i] ~ pat) && in_state(isp[i], state)) l[++cnt] = isp[i]
  if (cnt == 0) return ""
  return l[pick(cnt)]
}
function in_state(n, state) {
  if (state == "live") return !dead[n] && !gwoff[n]
  if (state == "dead") return dead[n]
  if (state == "gwoff") return gwoff[n]
  return 1
}

function event(   k, r) {
  # a shape that follows the last event: a force met by a reload, the
  # daemon's settings saved or a mesh neighbour that comes and goes (each
  # re-lays the node, and the force must be laid again), a protocol change
  # by re-cabling, a death or a silent gateway by a quiet time
  k = follow
  follow = ""
  # the node's first working line dies (or its gateway goes silent) once
  # the node has had time to connect through it (gap() plans it): a dead
  # WAN is what the liveness checks are for, and every list must show one
  # early. A force, a mesh neighbour or a binding RE that would hide it is
  # cleared first, and the death follows 25-40 s later.
  if (k == "strike") {
    if ((r = blocker()) != "") {
      follow = "strike"
      return event_of(r)
    }
    struck = 1
    k = (proto == "pppoe" || chance(50) ? "die " : "gwdown ") first_line()
  }
  if (k == "")
    k = weighted(ksum, kind, kw, nk)
  else if (k == "after-force") {
    r = rnd(4)
    if (r == 0) return "websave portelect"
    if (r == 1 && neigh == 0) { follow = "neigh-back"; k = "neigh" } else k = "reload"
  } else if (k == "neigh-back")
    k = "neigh"
  else if (k == "after-proto")
    k = chance(50) ? "move" : "unplug"
  else if (k == "after-death")
    k = "quiet"
  return event_of(k)
}

# K is a kind, or a kind and the ISP it acts on (a follow of plug_first).
function event_of(k,   name, p, r, pat, w) {
  if (split(k, w, " ") == 2) { k = w[1]; name = w[2] }
  if (k == "plug") return plug_event()
  if (k == "unplug" || k == "move" || k == "movepoll" || k == "flap") {
    name = plugged("")
    # nothing plugged: the cable goes in instead
    if (name == "") return plug_event()
    if (k == "unplug") { ispat[name] = ""; return "unplug " name }
    plugt[name] = n
    if (k == "flap") return "flap " name " " (1 + pick(3)) " " (4 + pick(20))
    p = free_port()
    if (p == "") return "flap " name " " (1 + pick(3)) " " (4 + pick(20))
    ispat[name] = p
    return k " " name " " p
  }
  # a force stays in effect until the next force event clears it
  if (k == "force" || k == "unforce") {
    if (forced) { forced = 0; return "unforce" }
    forced = 1
    r = rnd(100)
    if (r < 15) return "force unanswered " pick(8)
    if (r < 25) return "force answered " pick(8)
    # the port the node is connected through (or one the search sees) is
    # forced: where no ISP of the protocol is plugged, its cable goes in
    # first and the force follows
    if (plugged(answering(), "live") == "" && (p = plug_first(answering(), "force-answered")) != "") return p
    k = "force-answered"
  }
  if (k == "force-answered") {
    follow = "after-force"
    return "force wan " pick(8)
  }
  # the settings change to another value; back to the usual one most often
  if (k == "proto") {
    if (proto != "dhcp") proto = "dhcp"; else proto = chance(50) ? "pppoe" : "static"
    if (chance(50)) follow = "after-proto"
    return "proto " proto
  }
  if (k == "vlan") {
    if (vlan != "off") vlan = "off"; else vlan = chance(70) ? 10 : 835
    return "vlan " vlan
  }
  if (k == "neigh") {
    neigh = neigh != 0 ? 0 : bit(pick(nports) - 1)
    return "neigh " neigh
  }
  if (k == "role") {
    if (role != "none") role = "none"; else role = chance(60) ? "AP" : "RE"
    return "role " role
  }
  # A line that dies (link up, no answer, no gateway) or a gateway that
  # stops answering (its ISP's server still answers) strikes the
  # protocol's ISP, the likely WAN, where one is plugged; where none is,
  # its cable goes in first and the death follows once the node has found
  # it ("die NAME"). PPPoE has no gateway of its own to silence.
  if (k == "die" || k == "gwdown") {
    if (name == "") {
      pat = k == "die" || proto != "pppoe" || vlan != "off" ? answering() : ""
      if (pat != "" && (name = plugged(pat, "live")) == "" && (p = plug_first(pat, k)) != "") return p
      if (name == "") name = plugged(k == "die" ? "^(up|two|slow|ac|ac2|gw|vl)$" : "^(up|two|slow|gw|vl)$", "live")
    }
    if (name == "") return plug_event()
    if (k == "die") dead[name] = 1; else gwoff[name] = 1
    # met by a quiet time, which shows what the node makes of a dead WAN
    # (an ARP entry outlives its gateway by up to a minute)
    follow = "after-death"
    return k " " name
  }
  # and they revive, or answer again
  if (k == "revive" || k == "gwup") {
    name = k == "revive" ? plugged("", "dead") : plugged("", "gwoff")
    if (name == "") name = plugged(k == "revive" ? "" : "^(up|two|slow|gw|vl)$")
    if (name == "") return plug_event()
    if (k == "revive") dead[name] = 0; else gwoff[name] = 0
    return k " " name
  }
  # lossy ARP on a gateway: a share of its replies lost, then none
  if (k == "lossy") {
    name = plugged("^(gw|up|two)$")
    if (name == "") return plug_event()
    return "lossy " name " " (chance(60) ? 30 : 0)
  }
  if (k == "websave") return "websave " ((r = rnd(4)) < 2 ? "network" : (r == 2 ? "portelect" : "both"))
  return k
}

# The live ISP of the protocol plugged longest (the likely WAN), or "";
# none with ISP VLAN 835 (past the switch table, nothing answers). It
# draws no numbers.
function first_line(   i, c, best) {
  best = ""
  if (vlan == 835) return ""
  for (i = 1; i <= nisp; i++) {
    c = isp[i]
    if (ispat[c] != "" && c ~ answering() && in_state(c, "live") && (best == "" || plugt[c] < plugt[best])) best = c
  }
  return best
}

# The kind of event that clears what would hide a dead WAN from the
# liveness checks (a force held, a mesh neighbour, a binding RE), or "".
function blocker() {
  if (forced) return "unforce"
  if (neigh != 0) return "neigh"
  if (role == "RE") return "role"
  return ""
}

# The ISPs whose answer the protocol takes, as a pattern, and one of them
# not plugged whose line and gateway answer.
function answering() {
  if (vlan != "off") return "^vl$"
  if (proto == "pppoe") return "^ac2?$"
  if (proto == "static") return "^gw$"
  return "^(up|two)$"
}
function unplugged_of(pat,   i) {
  for (i = 1; i <= nisp; i++) if (ispat[isp[i]] == "" && isp[i] ~ pat && in_state(isp[i], "live")) return isp[i]
  return ""
}

# The plug of an ISP of pattern pat into a free port, with the event ev to
# follow on it once the node has found it ("" when none is free).
function plug_first(pat, ev,   name, p) {
  if ((name = unplugged_of(pat)) == "" || (p = free_port()) == "") return ""
  ispat[name] = p; plugt[name] = n
  follow = ev " " name
  return "plug " name " " p
}

function plug_event(   name, p, q) {
  p = free_port()
  # every port taken: one cable comes out first
  if (p == "") { name = plugged(""); ispat[name] = ""; return "unplug " name }
  for (q = 0; q < 10; q++) { name = weighted(ispsum, isp, ispw, nisp); if (ispat[name] == "") break }
  if (ispat[name] != "") { ispat[name] = ""; return "unplug " name }
  ispat[name] = p; plugt[name] = n
  if (name == "slow") return "plug slow " p " " (3 + pick(15))
  return "plug " name " " p
}
