# The switch stand-in: a model of the switch's VLAN table and of how the
# switch forwards by it, in the network namespace "sw". Every VLAN (vid) in
# use is one Linux bridge v<vid> there. Its members are the switch ports
# (port1..portN, the far ends of the cables) and the CPU-side devices: every
# device of the node that stands for a CPU port or a VLAN on it (eth0, eth1,
# eth0.2, eth1.3 ...) is a veth pair whose other end (cpu<n>) sits here.
# The kernel has no 802.1Q devices: a tag is a property of a cable (an ISP
# that tags declares its vid) and of a CPU-side device (base.V carries V).
#
# The table, as the switch tool, the kernel's switch layer and the vendor's
# switch driver (qca-ssdk, the driver of a board with ssdk_sh, AR8327/AR8337
# class) apply it:
#   - the switch layer keeps a copy of the table (entries by index, each
#     with a vid, the index until one is set, and members "N" untagged, "Nt"
#     tagged, CPU ports included) and of the ports' PVIDs (an entry index);
#     the hardware holds what the loads' applies wrote from that copy;
#   - "load FILE" (swconfig dev SWITCH load; SWITCH is the board's switch,
#     switch1 unless it names another) applies only with a section of type
#     switch named SWITCH (option name, else section name): without
#     one it fails and changes nothing. It becomes a sequence of attribute
#     operations, each under the switch layer's lock on its own, so that two
#     loads that overlap interleave: "reset" (default on; only '0' skips it)
#     empties the copy and the PVIDs; "enable_vlan" (default on) says
#     whether the switch forwards by the table at all. Then each switch_vlan
#     section whose device is SWITCH and whose vlan is a number as C's
#     strtoul reads it with base 0 ("010" is 8, "0x4" is 4) sets "vid" and
#     "ports" of that entry, then each switch_port section (same rules for
#     "port") sets "pvid"; last "apply". Other sections are skipped. The
#     switch refuses, without a word, an index not below its VLAN count, a
#     port not below its port count, and a "ports" value with any word other
#     than a port number followed by t's, with more words than it has
#     ports, or with a port number not below the count (the entry keeps
#     what it had; in the last case the untagged ports listed before that
#     number already have this entry as their PVID). A vid outside 0..4095
#     is stored, and that VLAN never exists in the hardware. Skips and
#     refusals are journalled here; the real tool says nothing and exits 0;
#   - setting "ports" makes each untagged member's PVID that entry: when a
#     port is untagged in several entries, the last one set wins;
#   - "apply" writes the copy to the hardware as the vendor driver does:
#     after a reset the hardware table starts empty, else it keeps what it
#     held; each entry with members, in index order, deletes its vid and
#     creates it anew (of two entries with one vid the later index wins),
#     and without a reset an emptied entry deletes its vid. Nothing is
#     flushed: with reset '0' a vid that an entry no longer has stays;
#   - "entry-del VID" (ssdk_sh vlan entry del VID) deletes that VLAN from
#     the hardware only; the next load writes the copy back (after a reset,
#     the copy is the file).
# Forwarding by the hardware table:
#   - an untagged cable joins the VLAN of its port's PVID, if the port is an
#     untagged member of it;
#   - a tagged cable (vid T) joins VLAN T only when its port is a tagged
#     member of it;
#   - base.V joins VLAN V only when base's own CPU port is a tagged member of
#     it; a bare base joins its CPU port's PVID VLAN the same way as a port;
#   - with enable_vlan '0' none of that: the ports forward by the port
#     groups their reset set (the board's bitmaps, file groups: the WAN
#     group's front ports with the WAN CPU port, the others with the LAN
#     CPU port), tags left alone: untagged cables of a group and its bare
#     base on one segment ("flatlan", "flatwan"), a tagged cable (vid T)
#     with the group's base.T ("flatlanT", "flatwanT"); no base.V device
#     gets an untagged frame;
#   - nothing else connects.
# The address table (dump_arl) is printed as the vendor driver prints it and
# cut where it cuts it (see dump_arl below).
#
# Files in $SIM_RUN/switch (what the pictures, the checks and other tools
# read; one line each, words separated by single spaces):
#   table       the hardware table: "INDEX VID MEMBER..." by index
#   hw_pvid     the hardware PVIDs: "PORT VID"
#   copy, pvid  the switch layer's copy: "INDEX VID MEMBER...", "PORT INDEX"
#   vlans_on    1, or 0 after a load with enable_vlan '0'
#   attrs       switch-wide attributes of the last load: "KEY VALUE"
#   skipped     the sections the last load skipped: "SECTION REASON..."
#   refused     what the switch refused in the last load: "SECTION TEXT..."
#   layout      where each switch-side device forwards: "portP vV", "cpuN vV"
#               ("flatlan", "flatwanT" ... with VLANs off) or "... -" for
#               nowhere
#   why         one line per switch port or node device that reaches
#               nothing, saying why: "portP TEXT" / "DEV TEXT"; "table
#               TEXT" for a table that the switch applies otherwise than
#               its author meant, "guest TEXT" for a guest VLAN that the
#               mode does not give
#   mode        the switch mode that the applied table is the layout of:
#               "MODE TEXT", MODE one of 0/2 (per-port layout), 1, 3, 4, or -
#   cpu_ports   the board's CPU ports: "BASE PORT wan|lan"
#   phys_ports  the front ports, one a line; port_tag.P: cable P's vid
#   cpu_devs    "NODE_DEV cpuN"; guest_vid: the guest VLAN id
#   counts      the switch's "vlans N" and "ports N" (default 128 and 7);
#               "op_delay S" stretches each attribute operation by S seconds
#   groups      "wan PORT...": the front ports of the reset's WAN group
#   arl         the address table: "MAC PORT VID TIME" (see arl_learn);
#               "arl_ageing S" in counts: its ageing time
#   flush       present between a reset and the next apply
#   loads/PID   one per load running; overlaps: "PID OTHER" per load that
#               started while another ran
#
# Usage (sh): switch.sh load FILE | entry-del VID | apply | dump_arl |
#             carrier PORT | add-cpu-dev DEV | rem-cpu-dev DEV | show
set -eu
. "$PORTELECT_SIM_HOME/lib/standin.sh"
SW=$SIM_RUN/switch
IP="ip -n sw"
# the board's switch name (sim_boot_node writes it)
SWITCH_DEV=$(cat "$SW/device" 2>/dev/null || echo switch1)

lock() {
  exec 9>>"$SW/lock"
  flock 9
}

# The switch's VLAN count and port count.
count_of() {
  awk -v k="$1" -v d="$2" '$1 == k && $2 ~ /^[0-9]+([.][0-9]+)?$/ { v = $2 } END { print (v == "" ? d : v) }' \
    "$SW/counts" 2>/dev/null || echo "$2"
}

# Reads the UCI file as swconfig does and turns it into the attribute
# operations the tool sends, one a line, in its order ($SW/ops.$$):
#   reset | enable_vlan V | vid IDX V | ports IDX MEMBER... |
#   badport IDX PORT... | pvid PORT IDX | apply
# ("badport": a ports value refused for a port number past the count; the
# kernel has already moved the PVIDs of the untagged ports before it).
# The skips and refusals of the load go to the .new journal files. Exit
# status 3 when there is no switch section for the device.
parse_load() {
  file=$1 ops=$2
  awk -v dev="$SWITCH_DEV" -v nvlans="$(count_of vlans 128)" -v nports="$(count_of ports 7)" \
      -v ops="$ops" -v attrs="$SW/attrs.$$" -v skipped="$SW/skipped.$$" -v refused="$SW/refused.$$" '
    function unquote(s) {
      if (s ~ /^'\''.*'\''$/ || s ~ /^".*"$/) s = substr(s, 2, length(s) - 2)
      return s
    }
    # The value after "option KEY", quotes taken off.
    function value(line) {
      sub(/^[ \t]*option[ \t]+[^ \t]+[ \t]*/, "", line)
      sub(/[ \t]*$/, "", line)
      return unquote(line)
    }
    # C strtoul with base 0 where the whole text must be the number: -1
    # when it is not one. A minus sign wraps round to a huge number.
    function strtoul0(s,   neg, base, v, i, d) {
      sub(/^[ \t\n]+/, "", s)
      neg = 0
      if (s ~ /^[+-]/) { neg = (substr(s, 1, 1) == "-"); s = substr(s, 2) }
      if (s ~ /^0[xX][0-9a-fA-F]/) { base = 16; s = substr(s, 3) }
      else if (s ~ /^0/) base = 8
      else base = 10
      if (s == "") return -1
      v = 0
      for (i = 1; i <= length(s); i++) {
        d = index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
        if (d < 0 || d >= base) return -1
        v = v * base + d
      }
      return (neg && v > 0) ? 4294967296 - v : v
    }
    # C atoi: the leading decimal digits, 0 without any.
    function atoi(s) {
      if (match(s, /^[ \t\n]*[+-]?[0-9]+/)) return substr(s, RSTART, RLENGTH) + 0
      return 0
    }
    # "ports" as the switch takes it: "" and the members in order, or
    # "!" and why it refuses the whole value; "#" and the untagged ports
    # before it when the refusal is a port number past the count (the
    # kernel has moved their PVIDs by then), "|" and why.
    function parse_ports(s,   n, w, i, m, cnt, p, before) {
      n = split(s, w, /[ \t\n]+/); m = ""; cnt = 0; before = ""
      for (i = 1; i <= n; i++) {
        if (w[i] == "") continue
        if (w[i] !~ /^[0-9]+t*$/) return "!" "\047" w[i] "\047 is no port number (followed only by t for tagged)"
        if (++cnt > nports) return "!" "it has more members than the switch has ports (" nports ")"
      }
      for (i = 1; i <= n; i++) {
        if (w[i] == "") continue
        p = w[i]; sub(/t*$/, "", p); p = p + 0
        if (p >= nports) return "#" before "|port " p " is not below the switch\047s port count " nports
        if (w[i] !~ /t$/) before = before " " p
        m = m (m == "" ? "" : " ") p (w[i] ~ /t$/ ? "t" : "")
      }
      return m
    }
    /^[ \t]*#/ || /^[ \t]*$/ { next }
    $1 == "config" {
      ns++; type[ns] = $2; name[ns] = ($3 == "" ? "" : unquote($3))
      next
    }
    $1 == "option" && ns > 0 {
      if (!has[ns, $2]) { nopt[ns]++; okey[ns, nopt[ns]] = $2 }
      opt[ns, $2] = value($0); has[ns, $2] = 1
      next
    }
    END {
      sw = 0
      for (s = 1; s <= ns && !sw; s++)
        if (type[s] == "switch" && has[s, "name"] && opt[s, "name"] == dev) sw = s
      for (s = 1; s <= ns && !sw; s++)
        if (type[s] == "switch" && name[s] == dev) sw = s
      if (!sw) exit 3
      printf "" >ops
      # "reset" and "enable_vlan" come first, both on unless the section
      # says otherwise; a valueless attribute set to "0" does nothing
      if (!has[sw, "reset"] || opt[sw, "reset"] != "0") print "reset" >ops
      print "enable_vlan", ((has[sw, "enable_vlan"] && atoi(opt[sw, "enable_vlan"]) == 0) ? 0 : 1) >ops
      printf "" >attrs
      for (k = 1; k <= nopt[sw]; k++)
        if (okey[sw, k] != "name") print okey[sw, k], opt[sw, okey[sw, k]] >attrs
      printf "" >skipped
      printf "" >refused
      for (pass = 1; pass <= 2; pass++)
      for (s = 1; s <= ns; s++) {
        if (type[s] != (pass == 1 ? "switch_vlan" : "switch_port")) continue
        key = (pass == 1 ? "vlan" : "port")
        label = (name[s] == "" ? "@" type[s] "[" s "]" : name[s])
        if (!has[s, "device"]) { print label, "has no device option" >skipped; continue }
        if (opt[s, "device"] != dev) { print label, "is for device " opt[s, "device"] >skipped; continue }
        if (!has[s, key]) { print label, "has no " key " option" >skipped; continue }
        idx = strtoul0(opt[s, key])
        if (idx < 0) { print label, "has a " key " option that is no number: " opt[s, key] >skipped; continue }
        if (pass == 2) {
          if (idx >= nports) { print label, "its port " idx " is not below the switch\047s port count " nports >refused; continue }
          if (!has[s, "pvid"]) continue
          v = atoi(opt[s, "pvid"])
          if (v < 0 || v >= nvlans) { print label, "its pvid " v " is not below the switch\047s VLAN count " nvlans >refused; continue }
          print "pvid", idx, v >ops
          continue
        }
        if (idx >= nvlans) { print label, "its vlan index " idx " is not below the switch\047s VLAN count " nvlans >refused; continue }
        # the entry attributes in file order
        for (k = 1; k <= nopt[s]; k++) {
          o = okey[s, k]
          if (o == "vid") {
            # stored as given: a vid the hardware cannot hold makes a VLAN
            # that never exists there
            v = atoi(opt[s, o])
            if (v < 0 || v > 4095) print label, "its vid " opt[s, o] " is outside 0..4095: stored, the VLAN never exists in the hardware" >refused
            print "vid", idx, v >ops
          } else if (o == "ports") {
            m = parse_ports(opt[s, o])
            if (m ~ /^!/) { print label, "its ports \047" opt[s, o] "\047: " substr(m, 2) >refused; continue }
            if (m ~ /^#/) {
              split(substr(m, 2), part, "|")
              print label, "its ports \047" opt[s, o] "\047: " part[2] (part[1] == "" ? "" : " (the PVID of port" part[1] " moved to this entry first)") >refused
              print "badport", idx part[1] >ops
              continue
            }
            print "ports", idx, m >ops
          }
        }
      }
      print "apply" >ops
    }
  ' "$file"
}

# One attribute operation on the switch layer's copy (the caller holds the
# lock); "apply" writes the copy to the hardware and the namespace.
run_op() {
  case $1 in
    apply) hw_write; apply; return ;;
    enable_vlan) echo "$2" >"$SW/vlans_on"; return ;;
    reset) : >"$SW/flush" ;;
  esac
  for f in copy pvid; do [ -f "$SW/$f" ] || : >"$SW/$f"; done
  awk -v op="$*" -v out="$SW/copy.op" -v pvid_out="$SW/pvid.op" '
    FILENAME == ARGV[1] {
      idx = $1; vid[idx] = $2; m = ""
      for (i = 3; i <= NF; i++) m = m (m == "" ? "" : " ") $i
      members[idx] = m; known[idx] = 1
      next
    }
    FILENAME == ARGV[2] { pvid[$1] = $2; next }
    END {
      n = split(op, w, " ")
      if (w[1] == "reset") {
        for (i in known) delete known[i]
        for (i in pvid) delete pvid[i]
      } else if (w[1] == "pvid") {
        pvid[w[2]] = w[3]
      } else {
        idx = w[2]
        if (!(idx in known)) { known[idx] = 1; vid[idx] = idx; members[idx] = "" }
        if (w[1] == "vid") vid[idx] = w[3]
        else if (w[1] == "badport") { for (i = 3; i <= n; i++) pvid[w[i]] = idx }
        else if (w[1] == "ports") {
          m = ""
          for (i = 3; i <= n; i++) {
            m = m (m == "" ? "" : " ") w[i]
            # an untagged member takes this entry as its PVID
            if (w[i] !~ /t$/) pvid[w[i]] = idx
          }
          members[idx] = m
        }
      }
      printf "" >out
      for (i in known) print i, vid[i], members[i] | "sort -n >" out
      close("sort -n >" out)
      printf "" >pvid_out
      for (p in pvid) print p, pvid[p] | "sort -n >" pvid_out
      close("sort -n >" pvid_out)
    }
  ' "$SW/copy" "$SW/pvid" /dev/null
  mv "$SW/copy.op" "$SW/copy"
  mv "$SW/pvid.op" "$SW/pvid"
}

# Writes the switch layer's copy to the hardware as the vendor driver's
# apply does: after a reset the hardware table starts empty; without one
# it keeps what it held. Then, in index order, each entry with members
# deletes its vid from the hardware and creates it anew with its members
# (so of two entries with one vid the later index wins), and without a
# reset an emptied entry deletes its vid. Nothing is flushed: a vid an
# entry no longer has stays in the hardware. A vid outside 0..4095 never
# exists there. The PVIDs become the vids of their entries.
hw_write() {
  flush=0
  [ -f "$SW/flush" ] && flush=1
  [ -f "$SW/table" ] || : >"$SW/table"
  awk -v flush="$flush" -v hw="$SW/table.new" -v hw_pvid="$SW/hw_pvid.new" '
    FILENAME == ARGV[1] { if (!flush) { row[++nr] = $0; rvid[nr] = $2 } ; next }
    FILENAME == ARGV[2] {
      vid_of[$1] = $2
      if ($2 < 0 || $2 > 4095) next
      # after a reset an empty entry has nothing to delete
      if (NF > 2 || !flush) for (i = 1; i <= nr; i++) if (rvid[i] == $2) rvid[i] = "gone"
      if (NF > 2) { row[++nr] = $0; rvid[nr] = $2 }
      next
    }
    FILENAME == ARGV[3] { if ($2 in vid_of) print $1, vid_of[$2] | "sort -n >" hw_pvid; next }
    END {
      printf "" >hw
      for (i = 1; i <= nr; i++) if (rvid[i] != "gone") print row[i] | "sort -n -k1,1 -k2,2 >" hw
    }
  ' "$SW/table" "$SW/copy" "$SW/pvid"
  printf "" >>"$SW/hw_pvid.new"
  mv "$SW/table.new" "$SW/table"
  mv "$SW/hw_pvid.new" "$SW/hw_pvid"
  rm -f "$SW/flush"
}

# "swdev bridge" lines for every switch-side device, the why and mode files.
desired() {
  : >"$SW/tags"
  for p in $(cat "$SW/phys_ports"); do
    [ -f "$SW/port_tag.$p" ] && echo "$p $(cat "$SW/port_tag.$p")" >>"$SW/tags"
  done
  for f in guest_vid hw_pvid copy pvid groups; do [ -f "$SW/$f" ] || : >"$SW/$f"; done
  [ -f "$SW/vlans_on" ] || echo 1 >"$SW/vlans_on"
  awk -v why="$SW/why.new" -v modef="$SW/mode.new" -v vlans_on="$(cat "$SW/vlans_on")" '
    function cpu_text(c) { return "CPU port " c " (" base_of[c] ")" }
    # The guest entry holds exactly the members of the list "l".
    function guest_is(l,   n, w, i) {
      n = split(l, w, " ")
      if (n != g_n) return 0
      for (i = 1; i <= n; i++) if (!((w[i]) in g_has)) return 0
      return 1
    }
    FILENAME == ARGV[1] {
      ne++; e_idx[ne] = $1; e_vid[ne] = $2; e_n[ne] = NF - 2; e_of_vid[$2] = ne
      for (i = 3; i <= NF; i++) {
        m = $i; t = (m ~ /t$/); sub(/t$/, "", m)
        e_m[ne, i - 2] = m; e_t[ne, i - 2] = t
        if (t) tagged[$2, m] = 1; else untagged[$2, m] = 1
      }
      e_txt[ne] = $0; sub(/^[0-9]+ [0-9]+ ?/, "", e_txt[ne])
      next
    }
    FILENAME == ARGV[2] { cpu_of[$1] = $2; base_of[$2] = $1; role[$3] = $2; is_cpu[$2] = 1; next }
    FILENAME == ARGV[3] { phys[++np] = $1; next }
    FILENAME == ARGV[4] { tag[$1] = $2; next }
    FILENAME == ARGV[5] { devs[++nd] = $1; peer[nd] = $2; have_dev[$1] = 1; next }
    FILENAME == ARGV[6] { guest = $1; next }
    FILENAME == ARGV[7] { pvid[$1] = $2; next }
    FILENAME == ARGV[8] {
      c_vid[$1] = $2; c_row[$1] = $0; sub(/^[0-9]+ [0-9]+ ?/, "", c_row[$1])
      if (NF > 2) { c_list[$2] = c_list[$2] (c_n[$2] ? " and " : "") $1; c_n[$2]++; c_last[$2] = $1 }
      for (i = 3; i <= NF; i++) if ($i !~ /t$/) { u_cnt[$i]++; u_in[$i] = u_in[$i] (u_in[$i] == "" ? "" : " and ") $1 " (VLAN " $2 ")" }
      next
    }
    FILENAME == ARGV[9] { c_pvid[$1] = $2; next }
    FILENAME == ARGV[10] { if ($1 == "wan") for (i = 2; i <= NF; i++) wgrp[$i] = 1; next }
    END {
      printf "" >why
      # what the switch applies otherwise than the table reads
      for (v in c_n) if (c_n[v] > 1)
        print "table", "VLAN " v " is the vid of entries " c_list[v] ": the switch keeps the last, index " c_last[v] " (" c_row[c_last[v]] "), in place of the others" >why
      for (p in u_cnt) if (u_cnt[p] > 1)
        print "table", "port " p " is an untagged member of entries " u_in[p] ((p in c_pvid) ? ": its PVID is the last one set, VLAN " c_vid[c_pvid[p]] : "") >why

      for (i = 1; i <= nd; i++) {
        d = devs[i]; want = "-"
        b = d; v = ""
        if (index(d, ".")) { b = substr(d, 1, index(d, ".") - 1); v = substr(d, index(d, ".") + 1) }
        if (!(b in cpu_of)) { print d, "is on " b ", which is no CPU port of the switch" >why }
        else if (!vlans_on) want = "flat" (role["wan"] == cpu_of[b] ? "wan" : "lan") v
        else if (v != "") {
          c = cpu_of[b]
          if ((v, c) in tagged) want = "v" v
          else print d, "carries nothing: " cpu_text(c) " is no tagged member of VLAN " v >why
        } else {
          c = cpu_of[b]
          if ((c in pvid) && ((pvid[c], c) in untagged)) want = "v" pvid[c]
          else if (c in pvid) print d, "carries nothing: the PVID of " cpu_text(c) " is VLAN " pvid[c] ", of which it is no untagged member" >why
          else print d, "carries nothing: " cpu_text(c) " is an untagged member of no VLAN" >why
        }
        print peer[i], want
        if (want != "-") reached[want] = 1
      }
      for (i = 1; i <= np; i++) {
        p = phys[i]; want = "-"
        if (!vlans_on) {
          g = (p in wgrp) ? "wan" : "lan"
          want = "flat" g ((p in tag) ? tag[p] : "")
          print "port" p, "VLANs are off (enable_vlan \0470\047): the switch forwards by the port groups of its reset, these with the " toupper(g) " ports and " cpu_text(role[g]) ", whose VLAN devices get no untagged frame" >why
        } else if (p in tag) {
          if ((tag[p], p) in tagged) want = "v" tag[p]
          else print "port" p, "its cable carries VLAN " tag[p] " tagged, but port " p " is no tagged member of VLAN " tag[p] >why
        } else if ((p in pvid) && ((pvid[p], p) in untagged)) want = "v" pvid[p]
        else if (p in pvid) print "port" p, "its PVID is VLAN " pvid[p] ", of which it is no untagged member in the switch (its frames are dropped)" >why
        else print "port" p, "untagged member of no VLAN (no PVID)" >why
        print "port" p, want
        if (want ~ /^v/ && !(want in reached)) {
          # say which node device the VLAN would need
          v = substr(want, 2); need = ""
          for (j = 1; j <= ne; j++) {
            if (e_vid[j] != v) continue
            for (k = 1; k <= e_n[j]; k++) {
              c = e_m[j, k]
              if (!(c in is_cpu)) continue
              dn = e_t[j, k] ? base_of[c] "." v : base_of[c]
              need = need (need == "" ? "" : ", ") cpu_text(c) (e_t[j, k] ? " tagged: " : " untagged: ") dn
            }
          }
          if (need == "") print "port" p, "VLAN " v " has no CPU port member: it reaches no device of the node" >why
          else print "port" p, "VLAN " v " reaches no device of the node; it would be " need " (not on the node)" >why
        }
      }

      # The mode whose layout the table is (the guest VLAN aside), then
      # whether the guest VLAN is what that mode gives it.
      half = int(np / 2); cw = role["wan"]; cl = role["lan"]
      for (i = 1; i <= np; i++) { p = phys[i]; cnt[p] = 0; pos[p] = i }
      for (j = 1; j <= ne; j++) {
        if (e_vid[j] == guest) continue
        for (k = 1; k <= e_n[j]; k++) {
          m = e_m[j, k]
          if (!(m in pos)) continue
          cnt[m]++; me[m] = j; mt[m] = e_t[j, k]
        }
      }
      # per port: "u:OTHER" / "t:OTHER", the other member of a two-member entry
      ok = 1
      for (i = 1; i <= np; i++) {
        p = phys[i]
        if (cnt[p] != 1) { ok = 0; sig[p] = "?"; continue }
        j = me[p]
        # an untagged member whose untagged frames go elsewhere
        if (!mt[p] && pvid[p] != e_vid[j]) ok = 0
        if (e_n[j] != 2) { sig[p] = (mt[p] ? "T" : "U") e_n[j] ":" j; continue }
        for (k = 1; k <= 2; k++) if (e_m[j, k] != p) o = e_m[j, k] (e_t[j, k] ? "t" : "")
        sig[p] = (mt[p] ? "t:" : "u:") o
      }
      mode = "-"; text = "the layout of no mode"; wan = ""
      if (!vlans_on) text = "VLANs off (enable_vlan \0470\047): the port groups of the reset"
      else if (ok && np > 0) {
        pp = 1; one = 0; w1 = ""; four = 0; w4 = ""; three = 1; j3 = me[phys[1]]
        for (i = 1; i <= np; i++) {
          p = phys[i]
          if (sig[p] != "u:" (i <= half ? cw : cl) "t") pp = 0
          if (sig[p] == "u:" cw) { one++; w1 = p }
          else if (sig[p] != "u:" cl "t") one = -99
          if (sig[p] == "t:" cw "t") { four++; w4 = p }
          else if (sig[p] != "u:" cl "t") four = -99
          if (!mt[p] || me[p] != j3) three = 0
        }
        if (three) {
          three = (e_n[j3] == np + 1)
          for (k = 1; k <= e_n[j3]; k++) if (e_m[j3, k] == cl && !e_t[j3, k]) three = 0
          if (!((e_vid[j3], cl) in tagged)) three = 0
        }
        if (pp) { mode = "0/2"; text = "per-port layout of modes 0 and 2" }
        else if (one == 1) { mode = "1"; wan = w1; text = "WAN port " w1 " untagged on CPU port " cw }
        else if (three) { mode = "3"; text = "ISP VLAN " e_vid[j3] " tagged on every port and CPU port " cl }
        else if (four == 1) { mode = "4"; wan = w4; text = "ISP VLAN " e_vid[me[w4]] " tagged on port " w4 " and CPU port " cw }
      }
      if (mode != "-" && guest != "") {
        # the guest entry as the hardware holds it
        g_n = 0; g_list = ""
        if (guest in e_of_vid) {
          j = e_of_vid[guest]; g_n = e_n[j]; g_list = e_txt[j]
          for (k = 1; k <= e_n[j]; k++) g_has[e_m[j, k] (e_t[j, k] ? "t" : "")] = 1
        }
        lan = cl "t"
        for (i = 1; i <= np; i++) if (phys[i] != wan) lan = lan " " phys[i] "t"
        if (mode == "0/2") {
          all = cw "t " lan
          good = guest_is(cl "t") || guest_is(all)
          want = cl "t (mode 0) or " all " (mode 2)"
        } else if (mode == "3") {
          good = guest_is(cl "t"); want = cl "t"
        } else {
          good = guest_is(lan); want = lan
        }
        if (wan != "" && (((guest, wan) in tagged) || ((guest, wan) in untagged)))
          for (i = 1; i <= np; i++) {
            p = phys[i]
            if (p != wan && (((guest, p) in tagged) || ((guest, p) in untagged))) {
              print "guest", "a frame tagged " guest " entering LAN port " p " leaves by the WAN port " wan >why
              break
            }
          }
        if (!good) {
          mtext = (mode == "0/2" ? "modes 0 and 2 give" : "mode " mode (wan != "" ? " (WAN port " wan ")" : "") " gives")
          print "guest", "the guest VLAN " guest (g_n ? " holds " g_list : " is in no entry of the switch") ", but " mtext " it " want >why
          text = "the ports of mode " mode " (" text "), but not its guest VLAN"
          mode = "-"
        }
      }
      print mode, text >modef
    }
  ' "$SW/table" "$SW/cpu_ports" "$SW/phys_ports" "$SW/tags" "$SW/cpu_devs" "$SW/guest_vid" \
    "$SW/hw_pvid" "$SW/copy" "$SW/pvid" "$SW/groups"
}

# Brings the namespace in line with the desired layout: one listing of the
# devices, then one batch of only the changes.
apply() {
  [ -f "$SW/table" ] || : >"$SW/table"
  # what the bridges learnt, before ports leave them
  arl_learn
  desired >"$SW/desired.new"
  $IP -o link show >"$SW/links"
  awk '
    FILENAME == ARGV[1] { want[$1] = $2; order[++n] = $1; if ($2 != "-") need[$2] = 1; next }
    {
      name = $2; sub(/:$/, "", name); sub(/@.*/, "", name)
      exists[name] = 1
      up[name] = ($3 ~ /[<,]UP[,>]/)
      cur[name] = ""
      if (match($0, / master [^ ]+/)) cur[name] = substr($0, RSTART + 8, RLENGTH - 8)
    }
    END {
      for (br in need) {
        if (!(br in exists)) print "link add " br " type bridge"
        if (!up[br]) print "link set dev " br " up"
      }
      for (i = 1; i <= n; i++) {
        d = order[i]
        if (!(d in exists)) continue
        if (want[d] == "-") { if (cur[d] != "") print "link set dev " d " nomaster" }
        else if (cur[d] != want[d]) print "link set dev " d " master " want[d]
        if (!up[d]) print "link set dev " d " up"
      }
      for (d in exists) if (d ~ /^(v|flat(lan|wan))[0-9]*$/ && !(d in need)) print "link del dev " d
    }
  ' "$SW/desired.new" "$SW/links" >"$SW/batch"
  [ ! -s "$SW/batch" ] || $IP -force -batch "$SW/batch" 2>>"$SW/batch.log" || true
  mv "$SW/desired.new" "$SW/layout"
  mv "$SW/why.new" "$SW/why"
  mv "$SW/mode.new" "$SW/mode"
}

# The switch's address table, kept here apart from the bridges' own: the
# hardware keeps a learnt address when its port changes VLANs (the bridges
# forget it when the port leaves), until it ages out (arl_ageing in counts,
# seconds, default 300) or its port loses its link. Lines "MAC PORT VID
# TIME" in $SW/arl; arl_learn merges what the bridges know now, each entry
# as last refreshed (the bridges keep theirs longer).
arl_learn() {
  read -r now _ </proc/uptime
  [ -f "$SW/arl" ] || : >"$SW/arl"
  { bridge -n sw -s fdb show 2>/dev/null; echo "--links"; $IP -o link show 2>/dev/null; } |
    awk -v devs="$SW/cpu_devs" -v ports="$SW/cpu_ports" -v old="$SW/arl" -v now="$now" \
        -v age="$(count_of arl_ageing 300)" '
    BEGIN {
      while ((getline l <devs) > 0) { split(l, w, " "); node_of[w[2]] = w[1] }
      while ((getline l <ports) > 0) { split(l, w, " "); cpu_of[w[1]] = w[2]; is_cpu[w[2]] = 1 }
    }
    $0 == "--links" { links = 1; next }
    links {
      name = $2; sub(/:$/, "", name); sub(/@.*/, "", name)
      if (name ~ /^port[0-9]+$/ && $0 !~ /[<,]LOWER_UP[,>]/) down[substr(name, 5)] = 1
      next
    }
    / permanent| self/ { next }
    {
      dev = ""; br = ""
      for (i = 2; i < NF; i++) { if ($i == "dev") dev = $(i + 1); if ($i == "master") br = $(i + 1) }
      if (br !~ /^v[0-9]+$/) next
      if (dev ~ /^port[0-9]+$/) port = substr(dev, 5)
      else if (dev in node_of) {
        base = node_of[dev]; sub(/\..*/, "", base)
        if (!(base in cpu_of)) next
        port = cpu_of[base]
      } else next
      # last refreshed: "used USED/UPDATED" seconds ago
      t = now
      for (i = 2; i < NF; i++) if ($i == "used" && split($(i + 1), u, "/") == 2) t = now - u[2]
      if (now - t > age) next
      key = $1 " " substr(br, 2)
      seen_port[key] = port; seen[key] = 1; seen_time[key] = t
    }
    END {
      while ((getline l <old) > 0) {
        split(l, w, " "); key = w[1] " " w[3]
        if (!(key in seen)) { kept_port[key] = w[2]; kept_time[key] = w[4] }
      }
      for (key in seen) { split(key, k, " "); print k[1], seen_port[key], k[2], seen_time[key] }
      for (key in kept_port) {
        if (now - kept_time[key] > age || (kept_port[key] in down)) continue
        split(key, k, " "); print k[1], kept_port[key], k[2], kept_time[key]
      }
    }
  ' >"$SW/arl.new"
  mv "$SW/arl.new" "$SW/arl"
}

# The address table as the vendor driver prints it (get dump_arl): one line
# per learnt address and VLAN, "MAC: aa:bb:cc:dd:ee:ff PORTMAP: 0x%02x VID:
# 0x%x STATUS: 0x%x", the port map with the bit of the switch port (or CPU
# port) behind which the address was learnt. The driver fills a 2048-byte
# buffer and stops once fewer than 74 bytes are left (about 33 addresses):
# the rest are not shown. The hardware's order is its hash's; here it is
# the addresses' order, which a scenario can choose.
dump_arl() {
  ( lock; arl_learn )
  sort -k1,1 -k3,3n "$SW/arl" | awk '
    {
      line = sprintf("MAC: %s PORTMAP: 0x%02x VID: 0x%x STATUS: 0x%x", $1, 2 ^ $2, $3, 1)
      if (2048 - used < 74) exit
      print line
      used += length(line) + 1
    }
  '
}

carrier() {
  if $IP -o link show dev "port$1" 2>/dev/null | grep -q '[<,]LOWER_UP[,>]'; then echo 1; else echo 0; fi
}

# A new node device for a CPU port or a VLAN on it: the node end carries
# the name, the switch end is cpu<n>.
add_cpu_dev() {
  dev=$1
  lock
  n=$(cat "$SW/next_cpu")
  echo $((n + 1)) >"$SW/next_cpu"
  # A VLAN device has its base device's address, as a real one does: the
  # switch learns the node's addresses once per base and VLAN, not once per
  # device made (the address table's text is cut after 33 lines).
  mac=""
  case $dev in *.*) mac=$(cat "/sys/class/net/${dev%%.*}/address" 2>/dev/null || true) ;; esac
  ip link add "$dev" ${mac:+address "$mac"} type veth peer name "cpu$n" netns sw || return 1
  echo "$dev cpu$n" >>"$SW/cpu_devs"
  apply
}

rem_cpu_dev() {
  dev=$1
  lock
  ip link del dev "$dev" || return 1
  awk -v d="$dev" '$1 != d' "$SW/cpu_devs" >"$SW/cpu_devs.new"
  mv "$SW/cpu_devs.new" "$SW/cpu_devs"
  apply
}

case ${1:-} in
  load)
    # The switch layer locks per attribute operation, not per load: two
    # loads that overlap interleave (one's reset can land between the
    # other's entries). op_delay in counts (seconds) stretches each
    # operation as a slow switch does.
    ops=$SW/ops.$$
    rc=0
    parse_load "$2" "$ops" || rc=$?
    if [ "$rc" != 0 ]; then
      rm -f "$ops" "$SW"/attrs.$$ "$SW"/skipped.$$ "$SW"/refused.$$
      if [ "$rc" = 3 ]; then
        echo "swconfig: $2 has no 'config switch' section for $SWITCH_DEV (by option name or section name): nothing applied" >&2
        sim_journal "swconfig: nothing applied: $2 has no switch section for $SWITCH_DEV"
      fi
      exit 1
    fi
    for f in attrs skipped refused; do mv "$SW/$f.$$" "$SW/$f"; done
    while read -r sec reason; do
      sim_journal "swconfig: section '$sec' not applied: it $reason"
    done <"$SW/skipped"
    while read -r sec text; do
      sim_journal "swconfig: the switch refused in section '$sec': $text"
    done <"$SW/refused"
    delay=$(count_of op_delay 0)
    # Loads that overlap are recorded (switch/overlaps), since what they
    # leave depends on how their operations happened to interleave.
    mkdir -p "$SW/loads"
    (
      lock
      for other in "$SW"/loads/*; do
        [ -e "$other" ] || continue
        if kill -0 "${other##*/}" 2>/dev/null; then
          echo "$$ ${other##*/}" >>"$SW/overlaps"
          sim_journal "swconfig: this load overlaps load ${other##*/}: their operations interleave"
        else
          rm -f "$other"
        fi
      done
      : >"$SW/loads/$$"
    )
    while read -r op; do
      ( lock; run_op $op )
      [ "$delay" = 0 ] || sleep "$delay"
    done <"$ops"
    rm -f "$ops" "$SW/loads/$$"
    ;;
  entry-del)
    # the hardware only: the switch layer's copy comes back at the next load
    lock
    [ -f "$SW/table" ] || : >"$SW/table"
    if ! awk -v v="$2" '$2 == v { found = 1 } END { exit !found }' "$SW/table"; then
      apply
      exit 1
    fi
    awk -v v="$2" '$2 != v' "$SW/table" >"$SW/table.new"
    mv "$SW/table.new" "$SW/table"
    apply
    ;;
  apply)
    lock
    apply
    ;;
  dump_arl) dump_arl ;;
  carrier) carrier "$2" ;;
  add-cpu-dev) add_cpu_dev "$2" ;;
  rem-cpu-dev) rem_cpu_dev "$2" ;;
  show)
    echo "VLAN table (index vid members):"
    sed 's/^/  /' "$SW/table"
    echo "forwarding (switch-side device, VLAN):"
    sed 's/^/  /' "$SW/layout"
    echo "mode of the layout: $(cat "$SW/mode")"
    ;;
  *)
    echo "usage: switch.sh load FILE|entry-del VID|apply|dump_arl|carrier PORT|add-cpu-dev DEV|rem-cpu-dev DEV|show" >&2
    exit 2
    ;;
esac
