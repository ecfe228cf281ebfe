# One sample of the node for the timeline, from what the stand-ins hold:
#   "<result> <applied> <asked> <link>,<bridge>,<vlan> ..." with one field per switch
# port in port order: link "up"/"down", the node bridge(s) the port reaches
# through the switch ("-" for none, "a+b" for several), the VLAN id in
# which the port is an untagged member ("-" for none).
#
# Files, in this order: the switch port list, the switch layout ("swdev
# vlan" lines), the CPU-side devices ("node-dev swdev"), the result file,
# the daemon's console, then "-": the switch namespace's "ip -o link"
# lines, a line "==", the node's.
# applied: the switch mode whose layout the switch stand-in holds ("-" when
# it does not say); asked: the mode the daemon asked for last (console).
# Two more files follow the console: the network service stand-in's summary
# and the status the daemon's object gave the watch last; -v isps: "NAME=NET=
# PORT ..." of the run's ISPs. They add two last fields: "lease=WHO", the
# ISP (NAME:PORT, PORT "-" when unplugged) whose /24 holds the WAN address,
# "connected" for an address of no ISP (or none, as PPPoE), else the WAN's
# state; and "object=UP|DOWN|-".
FILENAME == ARGV[1] { ports[++np] = $1; next }
FILENAME == ARGV[2] { vlan_of[$1] = $2; next }
FILENAME == ARGV[3] { dev_of[$2] = $1; next }
FILENAME == ARGV[4] { result = $1; next }
FILENAME == ARGV[5] {
  if (match($0, /the set_flag is -?[0-9]+/)) asked = substr($0, RSTART + 16, RLENGTH - 16)
  next
}
FILENAME == ARGV[6] {
  state = $3
  sub(/,$/, "", state)
  lease = state
  if (state == "connected") {
    ip = $4
    sub(/\/.*/, "", ip)
    net = ip
    sub(/\.[0-9]+$/, "", net)
    n = split(isps, isp, " ")
    for (i = 1; i <= n; i++) {
      split(isp[i], f, "=")
      if (f[2] == net) lease = f[1] ":" f[3]
    }
  }
  next
}
FILENAME == ARGV[7] { object = $1; next }
$0 == "==" { node = 1; next }
{
  name = $2
  sub(/:$/, "", name)
  sub(/@.*/, "", name)
  master = "-"
  if (match($0, / master [^ ]+/)) master = substr($0, RSTART + 8, RLENGTH - 8)
  if (node) {
    node_master[name] = master
  } else if (name ~ /^port[0-9]+$/) {
    link[substr(name, 5)] = ($0 ~ /[<,]LOWER_UP[,>]/) ? "up" : "down"
  }
}
END {
  if (result == "") result = "-"
  if (applied == "") applied = "-"
  if (asked == "") asked = "-"
  line = result " " applied " " asked
  for (i = 1; i <= np; i++) {
    p = ports[i]
    v = ("port" p in vlan_of) ? vlan_of["port" p] : "-"
    nb = 0
    split("", seen)
    if (v != "-") {
      for (swdev in vlan_of) {
        if (vlan_of[swdev] != v || !(swdev in dev_of)) continue
        m = node_master[dev_of[swdev]]
        if (m == "" || m == "-" || (m in seen)) continue
        seen[m] = 1
        # in name order, so that a sample does not change with the walk
        for (j = ++nb; j > 1 && br[j - 1] > m; j--) br[j] = br[j - 1]
        br[j] = m
      }
    }
    bridges = nb ? br[1] : "-"
    for (j = 2; j <= nb; j++) bridges = bridges "+" br[j]
    vid = v
    sub(/^v/, "", vid)
    line = line " " (p in link ? link[p] : "down") "," bridges "," vid
  }
  print line " lease=" (lease == "" ? "-" : lease) " object=" (object == "" ? "-" : object)
}
