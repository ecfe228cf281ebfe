# Draws a run's timeline as SVG: time across; per switch port a row for its
# link, the node bridge it reaches and its VLAN; then the result file and
# the switch mode the switch holds and the one the daemon asked for; the
# network service (whose address the WAN holds, with its dial restarts and
# reloads as ticks) and the status portElect.status gave; the scenario's
# steps as numbered marks, listed below.
#   awk -v start=UPTIME -v end=UPTIME -v title=TEXT \
#       -f timeline-svg.awk timeline.samples journal
# samples: "<uptime> <result> <applied> <asked> <link>,<bridge>,<vlan> ...
# lease=<who> object=<status>" (sample.awk);
# journal: the steps are its "<uptime> event: <text>" lines; the network
# service's "netd: call network.interface.wan disconnect" (a dial restart
# begins) and "netd: call network reload" lines are the ticks.

function esc(s) {
  gsub(/&/, "\\&amp;", s)
  gsub(/</, "\\&lt;", s)
  gsub(/>/, "\\&gt;", s)
  gsub(/"/, "\\&quot;", s)
  return s
}
function x_of(t) { return L + (t < 0 ? 0 : t) / dur * PW }
function text(x, y, s, attrs) {
  printf "<text x=\"%.1f\" y=\"%.1f\"%s>%s</text>\n", x, y, attrs, esc(s)
}
function rect(x, y, w, h, fill, extra) {
  printf "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"%s/>\n", x, y, w, h, fill, extra
}
# Width of a text in the picture's sans-serif font, a little generous.
function text_w(s, size) { return length(s) * size * 0.62 }

function fill_of(kind, v) {
  if (kind == "link") return v == "up" ? "#2e7d32" : "#ffffff"
  if (kind == "bridge") {
    if (v == "br-wan") return "#fb8c00"
    if (v == "br-lan") return "#1e88e5"
    if (v == "-") return "#f5f5f5"
    if (index(v, "+")) return "#8e24aa"
    return "#9e9e9e"
  }
  if (kind == "vlan") return v == "-" ? "#f5f5f5" : vlan_tint[(v + 0) % 8]
  if (kind == "result") return v == "0" ? "#43a047" : v == "1" ? "#e57373" : "#f5f5f5"
  if (kind == "mode" || kind == "asked") return (v in mode_fill) ? mode_fill[v] : "#f5f5f5"
  if (kind == "object") return v == "UP" ? "#43a047" : v == "DOWN" ? "#e57373" : "#f5f5f5"
  if (kind == "lease") {
    if (index(v, ":")) return vlan_tint[(substr(v, index(v, ":") + 1) + 0) % 8]
    if (v == "connected") return "#c5e1a5"
    return v == "-" ? "#f5f5f5" : "#eceff1"
  }
  return "#ffffff"
}
function ink_of(fill) {
  return (fill == "#2e7d32" || fill == "#fb8c00" || fill == "#1e88e5" || fill == "#8e24aa" || \
          fill == "#43a047") ? "#ffffff" : "#212121"
}
function label_of(kind, v) {
  if (kind == "link" || v == "-") return ""
  if (kind == "vlan") return "VLAN " v
  if (kind == "result") return v == "0" ? "0 connected" : v == "1" ? "1 not connected" : v
  if (kind == "mode" || kind == "asked") return "mode " v
  if (kind == "lease" && index(v, ":")) {
    split(v, lw, ":")
    return "ISP " lw[1] (lw[2] == "-" ? " (unplugged)" : " on port " lw[2])
  }
  return v
}

# One row: the merged runs of equal values, each with its label when it fits.
function draw_row(r, y, kind,    i, j, t0, t1, v, x0, x1, f, lab, sh) {
  rect(L, y, PW, RH, "#ffffff", " stroke=\"#cfd8dc\"")
  for (i = 1; i <= ns; i = j) {
    v = val[r, i]
    for (j = i + 1; j <= ns && val[r, j] == v; j++) {
    }
    t0 = ts[i]
    t1 = (j <= ns) ? ts[j] : dur
    x0 = x_of(t0)
    x1 = x_of(t1)
    if (x1 - x0 < 0.5) x1 = x0 + 0.5
    f = fill_of(kind, v)
    rect(x0, y, x1 - x0, RH, f, kind == "vlan" && v != "-" ? " stroke=\"#90a4ae\" stroke-width=\"0.5\"" : "")
    lab = label_of(kind, v)
    if (lab != "" && text_w(lab, 10) + 6 > x1 - x0 && kind != "result") {
      sh = lab
      sub(/^(VLAN|mode) /, "", sh)
      lab = sh
    }
    if (lab != "" && text_w(lab, 10) + 6 <= x1 - x0)
      text((x0 + x1) / 2, y + RH - 3.5, lab, " font-size=\"10\" text-anchor=\"middle\" fill=\"" ink_of(f) "\"")
  }
}

# The legend's items, laid out in lines from the left; draws them when
# draw is 1. Returns the baseline of the last line.
function legend(y0, draw,    i, w, lx, ly) {
  lx = L
  ly = y0
  for (i = 1; i <= nlg; i++) {
    w = 14 + 6 + text_w(lg_label[i], 11) + 18
    if (lx + w > W - R) {
      lx = L
      ly += 20
    }
    if (draw) {
      rect(lx, ly - 10, 14, 12, lg_fill[i], " stroke=\"#90a4ae\" stroke-width=\"0.5\"")
      text(lx + 20, ly, lg_label[i], " font-size=\"11\"")
    }
    lx += w
  }
  return ly
}
function legend_add(fill, label) {
  nlg++
  lg_fill[nlg] = fill
  lg_label[nlg] = label
}

BEGIN {
  W = 1280; L = 240; R = 24; PW = W - L - R
  RH = 14; GAP = 3; GROUP = 12
  split("#e3f2fd #fff3e0 #e8f5e9 #f3e5f5 #fffde7 #e0f7fa #fce4ec #efebe9", tint, " ")
  for (i = 1; i <= 8; i++) vlan_tint[i - 1] = tint[i]
  split("#b0bec5 #ffcc80 #a5d6a7 #ce93d8 #f48fb1", mf, " ")
  for (i = 1; i <= 5; i++) mode_fill[i - 1] = mf[i]
  # the switch cannot tell modes 0 and 2 apart: they share the per-port layout
  mode_fill["0/2"] = "#b0bec5"
  dur = end - start
  if (dur < 1) dur = 1
}

FILENAME == ARGV[1] {
  if (NF < 4) next
  ns++
  ts[ns] = $1 - start
  if (np == 0) for (i = 5; i <= NF; i++) if (index($i, ",")) np++
  val["result", ns] = $2
  val["mode", ns] = $3
  val["asked", ns] = $4
  val["lease", ns] = "-"
  val["object", ns] = "-"
  for (i = 5; i <= NF; i++) {
    if ($i ~ /^lease=/) val["lease", ns] = substr($i, 7)
    if ($i ~ /^object=/) val["object", ns] = substr($i, 8)
  }
  for (p = 1; p <= np; p++) {
    split($(p + 4), f, ",")
    val[p, "link", ns] = f[1]
    val[p, "bridge", ns] = f[2]
    val[p, "vlan", ns] = f[3]
  }
  next
}
$2 == "netd:" && $3 == "call" && ($4 == "network.interface.wan" && $5 == "disconnect" || \
                                    $4 == "network" && $5 == "reload") {
  ntk++
  tk_t[ntk] = $1 - start
  tk_kind[ntk] = $4 == "network" ? "reload" : "dial"
  next
}
$2 == "event:" {
  nst++
  st_t[nst] = $1 - start
  s = $0
  sub(/^[^ ]+ event: /, "", s)
  st_text[nst] = s
}

END {
  # the step marks: numbered circles in up to four lanes, so that no two
  # overlap; a mark goes to the first lane where it clears the last one,
  # and is a line without its number when none is free (it is listed all
  # the same)
  lanes = 1
  for (k = 1; k <= nst; k++) {
    x = x_of(st_t[k])
    for (ln = 1; ln <= 4; ln++)
      if (!(ln in lane_x) || x - lane_x[ln] >= 20) break
    if (ln > 4) {
      st_lane[k] = 0
      continue
    }
    lane_x[ln] = x
    st_lane[k] = ln
    if (ln > lanes) lanes = ln
  }
  top = 52
  rows_y = top + lanes * 20 + 6
  y = rows_y
  for (p = 1; p <= np; p++) {
    group_y[p] = y
    y += 3 * RH + 2 * GAP + GROUP
  }
  result_y = y
  mode_y = y + RH + GAP + 4
  asked_y = mode_y + RH + GAP
  lease_y = asked_y + RH + GAP + 4 + GROUP
  object_y = lease_y + RH + GAP + 4
  rows_end = object_y + RH
  axis_y = rows_end + 8
  legend_y = axis_y + 52

  legend_add(fill_of("link", "up"), "link up (blank: down)")
  legend_add(fill_of("bridge", "br-wan"), "br-wan")
  legend_add(fill_of("bridge", "br-lan"), "br-lan")
  legend_add(fill_of("bridge", "br-wan+br-lan"), "several bridges")
  legend_add(fill_of("bridge", "-"), "no bridge / no VLAN")
  legend_add(vlan_tint[2], "VLAN: the port's untagged entry (id written)")
  legend_add(fill_of("result", "0"), "result 0: connected")
  legend_add(fill_of("result", "1"), "result 1: not connected")
  split("no WAN port chosen|WAN port chosen|access point or extender|ISP VLAN, no WAN port|ISP VLAN, WAN port chosen", mt, "|")
  for (m = 0; m <= 4; m++) legend_add(mode_fill[m], "mode " m ": " mt[m + 1])
  legend_add(mode_fill["0/2"], "mode 0/2: the per-port layout of modes 0 and 2")
  legend_add(vlan_tint[1], "WAN address from that ISP (tint by its port)")
  legend_add(fill_of("object", "-"), "status: no answer (a cycle runs)")
  legend_add(fill_of("object", "UP"), "status UP")
  legend_add(fill_of("object", "DOWN"), "status DOWN")
  legend_add("#c62828", "tick: dial restart (disconnect)")
  legend_add("#1565c0", "tick: network reload")
  steps_y = legend(legend_y, 0) + 34
  H = steps_y + nst * 17 + 16

  printf "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
  printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n", W, H, W, H
  rect(0, 0, W, H, "#ffffff", "")
  text(12, 26, title, " font-size=\"15\" font-weight=\"bold\"")
  text(L, top - 8, "steps (numbered, listed below)", " font-size=\"10\" fill=\"#546e7a\"")

  # time axis with ticks and a faint grid
  split("1 2 5 10 15 20 30 60 120 300", steps_s, " ")
  for (i = 1; i <= 10; i++) { tick = steps_s[i]; if (dur / tick <= 14) break }

  for (p = 1; p <= np; p++) {
    gy = group_y[p]
    text(12, gy + 1.5 * RH + GAP + 4, "port " p, " font-size=\"13\" font-weight=\"bold\"")
    split("link bridge VLAN", sub_lab, " ")
    split("link bridge vlan", sub_kind, " ")
    for (s = 1; s <= 3; s++) {
      ry = gy + (s - 1) * (RH + GAP)
      text(L - 8, ry + RH - 3, sub_lab[s], " font-size=\"11\" text-anchor=\"end\" fill=\"#455a64\"")
      # the row's values under a key of its own for draw_row
      for (i = 1; i <= ns; i++) val["row", i] = val[p, sub_kind[s], i]
      draw_row("row", ry, sub_kind[s])
    }
  }
  text(12, result_y + RH - 3, "result file", " font-size=\"13\" font-weight=\"bold\"")
  text(L - 8, result_y + RH - 3, "/tmp/portElection", " font-size=\"11\" text-anchor=\"end\" fill=\"#455a64\"")
  draw_row("result", result_y, "result")
  text(12, asked_y + 1, "switch mode", " font-size=\"13\" font-weight=\"bold\"")
  text(L - 8, mode_y + RH - 3, "applied by the switch", " font-size=\"11\" text-anchor=\"end\" fill=\"#455a64\"")
  draw_row("mode", mode_y, "mode")
  text(L - 8, asked_y + RH - 3, "asked by portElect", " font-size=\"11\" text-anchor=\"end\" fill=\"#455a64\"")
  draw_row("asked", asked_y, "asked")
  text(12, lease_y + RH - 3, "network service", " font-size=\"13\" font-weight=\"bold\"")
  text(L - 8, lease_y + RH - 3, "WAN address", " font-size=\"11\" text-anchor=\"end\" fill=\"#455a64\"")
  draw_row("lease", lease_y, "lease")
  for (k = 1; k <= ntk; k++)
    rect(x_of(tk_t[k]) - 1, lease_y - 3, 2, RH + 6, tk_kind[k] == "dial" ? "#c62828" : "#1565c0", "")
  text(12, object_y + RH - 3, "portElect.status", " font-size=\"13\" font-weight=\"bold\"")
  text(L - 8, object_y + RH - 3, "status", " font-size=\"11\" text-anchor=\"end\" fill=\"#455a64\"")
  draw_row("object", object_y, "object")

  # a faint grid over the rows at the ticks
  printf "<g stroke=\"#78909c\" stroke-opacity=\"0.25\">\n"
  for (t = 0; t <= dur; t += tick)
    printf "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", x_of(t), rows_y, x_of(t), rows_end
  printf "</g>\n"
  printf "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#37474f\"/>\n", L, axis_y, L + PW, axis_y
  for (t = 0; t <= dur; t += tick) {
    printf "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#37474f\"/>\n", x_of(t), axis_y, x_of(t), axis_y + 5
    text(x_of(t), axis_y + 17, t, " font-size=\"10\" text-anchor=\"middle\"")
  }
  text(L + PW / 2, axis_y + 34, "time since the run began (seconds)", " font-size=\"12\" text-anchor=\"middle\"")

  # step marks over everything
  for (k = 1; k <= nst; k++) {
    x = x_of(st_t[k])
    cy = top + (st_lane[k] ? st_lane[k] - 1 : lanes) * 20 + 2
    printf "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#263238\" stroke-opacity=\"0.6\" stroke-width=\"1\" stroke-dasharray=\"3,3\"/>\n", x, cy + 8, x, rows_end
    if (!st_lane[k]) continue
    printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"8.5\" fill=\"#263238\"/>\n", x, cy
    text(x, cy + 3.5, k, " font-size=\"10\" text-anchor=\"middle\" fill=\"#ffffff\"")
  }

  # legend
  text(12, legend_y, "legend", " font-size=\"13\" font-weight=\"bold\"")
  legend(legend_y, 1)

  text(12, steps_y, "steps", " font-size=\"13\" font-weight=\"bold\"")
  for (k = 1; k <= nst; k++) {
    sy = steps_y + (k - 1) * 17
    printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"7.5\" fill=\"#263238\"/>\n", L + 8, sy - 4
    text(L + 8, sy - 0.5, k, " font-size=\"9.5\" text-anchor=\"middle\" fill=\"#ffffff\"")
    text(L + 24, sy, sprintf("%6.1f s", st_t[k]), " font-size=\"12\" font-family=\"DejaVu Sans Mono, monospace\"")
    text(L + 90, sy, st_text[k], " font-size=\"12\"")
  }
  printf "</svg>\n"
}
