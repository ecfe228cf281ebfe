# Reads "strace -f -tt -o FILE -p D" output of the daemon (pid D) and prints,
# per complete detection cycle (from one poll of switch port 1 to the next):
# the processes the daemon started itself, the shell commands they ran,
# anything they ran that is not the shell, and the waits of the event loop
# (the poll on the loop's descriptors) against the polls of short-lived bus
# connections inside the cycle. Output: key=value lines.
function secs(t, a) { split(t, a, ":"); return a[1] * 3600 + a[2] * 60 + a[3] }
function spawn(child) { n++; kind[n] = "spawn"; who[n] = child; spawned[child] = 1 }
# descriptors asked for (the list before its closing bracket, not the revents)
function fd_count(s, c) { sub(/\].*$/, "", s); c = gsub(/fd=/, "", s); return c }
{
  pid = $1
  rest = $0
  sub(/^[0-9]+ +[0-9:.]+ +/, "", rest)
  if (pid == D) {
    if (rest ~ /^(clone|clone3|fork|vfork)\(/ && rest !~ /unfinished/) {
      if (match(rest, /= [0-9]+$/)) spawn(substr(rest, RSTART + 2))
    } else if (rest ~ /^<\.\.\. (clone|clone3|fork|vfork) resumed>/) {
      if (match(rest, /= [0-9]+$/)) spawn(substr(rest, RSTART + 2))
    } else if (rest ~ /^p?poll\(/) {
      # the loop waits on its wake-up pipe and the bus connection; a status
      # query of the cycle waits on its own connection alone
      n++; kind[n] = fd_count(rest) >= 2 ? "loopwait" : "clientpoll"
    } else if (rest ~ /^(epoll_wait|epoll_pwait|select|pselect6|nanosleep|clock_nanosleep)\(/) {
      n++; kind[n] = "otherwait"
    }
    next
  }
  # a child's exec can be written before its parent's clone returns
  if (!(pid in image) && rest ~ /^execve\(/) {
    path = rest
    sub(/^execve\("/, "", path)
    sub(/".*$/, "", path)
    image[pid] = path
    cmd = ""
    if (match(rest, /\["sh", "-c", ".*"\], /)) {
      cmd = substr(rest, RSTART + 14, RLENGTH - 18)
    }
    command[pid] = cmd
  }
}
END {
  cycle = 0
  for (i = 1; i <= n; i++) {
    if (kind[i] == "spawn" && command[who[i]] == "sh /usr/lib/portElect/port_detect.sh 1") cycle++
    if (cycle == 0) continue
    c = cycle
    if (kind[i] == "spawn") {
      sp[c]++
      if (image[who[i]] == "/bin/sh" && command[who[i]] != "") {
        cm[c]++
        if (!(c in list)) list[c] = command[who[i]]
        else list[c] = list[c] " | " command[who[i]]
      } else {
        other[c]++
        otherlist = otherlist " " who[i] ":" (who[i] in image ? image[who[i]] : "(no exec seen)")
      }
    } else if (kind[i] == "loopwait") lw[c]++
    else if (kind[i] == "clientpoll") cp[c]++
    else if (kind[i] == "otherwait") ow[c]++
  }
  # the last cycle is cut by the end of the trace
  complete = cycle - 1
  printf "trace_cycles=%d\n", complete < 0 ? 0 : complete
  smin = cmin = wmin = 1e9; smax = cmax = wmax = 0
  for (c = 1; c <= complete; c++) {
    s = sp[c] + 0; m = cm[c] + 0; w = lw[c] + 0
    if (s < smin) smin = s; if (s > smax) smax = s
    if (m < cmin) cmin = m; if (m > cmax) cmax = m
    if (w < wmin) wmin = w; if (w > wmax) wmax = w
    others += other[c]; clientpolls += cp[c]; otherwaits += ow[c]
  }
  if (complete < 1) smin = cmin = wmin = 0
  printf "spawns_per_cycle_min=%d\nspawns_per_cycle_max=%d\n", smin, smax
  printf "shell_commands_per_cycle_min=%d\nshell_commands_per_cycle_max=%d\n", cmin, cmax
  printf "non_shell_spawns=%d\n", others + 0
  printf "non_shell_spawn_list=%s\n", otherlist
  printf "loop_waits_per_cycle_min=%d\nloop_waits_per_cycle_max=%d\n", wmin, wmax
  printf "client_polls_total=%d\nother_waits_total=%d\n", clientpolls + 0, otherwaits + 0
  printf "cycle_commands=%s\n", list[1]
}
