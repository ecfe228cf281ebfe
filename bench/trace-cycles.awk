# Reads "strace -f -tt -o FILE -p D" output of the daemon (pid D) and prints,
# per complete detection cycle (from one poll of switch port 1 to the next):
# the processes the daemon started itself, the shell commands they ran,
# anything they ran that is not the shell, and the waits of the event loop
# (the poll on the loop's descriptors) against the polls of short-lived bus
# connections inside the cycle, the files it opens and the bus connections
# it makes. Output: key=value lines. With STEPS=FILE it also writes the
# first complete cycle whose streams were all seen closed as the steps of
# bench/cycle_floor.c: "run" for a command run and waited for at once
# (system), "read" for one whose output is read (popen, after a pipe2) and
# "close" where that one is reaped.
function secs(t, a) { split(t, a, ":"); return a[1] * 3600 + a[2] * 60 + a[3] }
function spawn(child) {
  n++; kind[n] = "spawn"; who[n] = child; spawned[child] = 1
  # a pipe made just before the spawn is the stream of a popen
  if (piped) popened[child] = 1
  piped = 0
}
# descriptors asked for (the list before its closing bracket, not the revents)
function fd_count(s, c) { sub(/\].*$/, "", s); c = gsub(/fd=/, "", s); return c }
# the result of a finished call ("... = 12"), -1 when it failed or is cut
function result(s) { return match(s, /= [0-9]+$/) ? substr(s, RSTART + 2) + 0 : -1 }
# a C string of strace's output ("a\"b") as the program had it
function unescape(s, out, i, c, n) {
  out = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "\\" && i < length(s)) {
      n = substr(s, ++i, 1)
      if (n == "n") c = "\n"; else if (n == "t") c = "\t"; else c = n
    }
    out = out c
  }
  return out
}
{
  pid = $1
  rest = $0
  sub(/^[0-9]+ +[0-9:.]+ +/, "", rest)
  if (pid == D) {
    if (rest ~ /^(clone|clone3|fork|vfork)\(/ && rest !~ /unfinished/) {
      if (match(rest, /= [0-9]+$/)) spawn(substr(rest, RSTART + 2))
    } else if (rest ~ /^<\.\.\. (clone|clone3|fork|vfork) resumed>/) {
      if (match(rest, /= [0-9]+$/)) spawn(substr(rest, RSTART + 2))
    } else if (rest ~ /^pipe2?\(/) {
      piped = 1
      next
    } else if (rest ~ /^(wait4\(.*= [0-9]+$|<\.\.\. wait4 resumed>)/) {
      if ((r = result(rest)) > 0) { n++; kind[n] = "reap"; who[n] = r }
    } else if (rest ~ /^(openat|open)\(/ && rest !~ /unfinished/) {
      # the path and whether it is opened for reading only
      path = rest
      sub(/^[a-z]+\((AT_FDCWD, )?"/, "", path)
      mode = path
      sub(/", .*$/, "", path)
      n++; kind[n] = "open"; who[n] = unescape(path)
      reading[n] = mode !~ /O_WRONLY|O_RDWR/
    } else if (rest ~ /^connect\(/ && rest ~ /AF_UNIX/) {
      n++; kind[n] = "connect"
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
      step[c, ++nst[c]] = (who[i] in popened ? "read 8 " : "run ") command[who[i]]
      if (who[i] in popened) unclosed[c]++
    } else if (kind[i] == "reap") {
      # the port poll reads up to 8 bytes of its answer before the close
      if (who[i] in popened) { step[c, ++nst[c]] = "close"; unclosed[c]-- }
    } else if (kind[i] == "open") {
      if (reading[i]) { rd[c]++; if (c == 1) rdcount[who[i]]++ }
      else { wr[c]++; if (c == 1) wrcount[who[i]]++ }
    } else if (kind[i] == "connect") bus[c]++
    else if (kind[i] == "loopwait") lw[c]++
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
    r = rd[c] + 0; w = wr[c] + 0; b = bus[c] + 0
    if (c == 1 || r < rmin) rmin = r; if (r > rmax) rmax = r
    if (c == 1 || w < womin) womin = w; if (w > womax) womax = w
    if (c == 1 || b < bmin) bmin = b; if (b > bmax) bmax = b
  }
  printf "file_reads_per_cycle_min=%d\nfile_reads_per_cycle_max=%d\n", rmin, rmax
  printf "file_writes_per_cycle_min=%d\nfile_writes_per_cycle_max=%d\n", womin, womax
  printf "bus_connections_per_cycle_min=%d\nbus_connections_per_cycle_max=%d\n", bmin, bmax
  # one cycle's files, "path xN" where N > 1, and those opened more than once
  rl = ""; rep = ""
  for (p in rdcount) {
    rl = rl (rl == "" ? "" : ", ") p (rdcount[p] > 1 ? " x" rdcount[p] : "")
    if (rdcount[p] > 1) rep = rep (rep == "" ? "" : ", ") p " x" rdcount[p]
  }
  wl = ""
  for (p in wrcount) wl = wl (wl == "" ? "" : ", ") p (wrcount[p] > 1 ? " x" wrcount[p] : "")
  printf "file_reads_list=%s\nfile_reads_repeated=%s\nfile_writes_list=%s\n", rl, rep, wl
  if (STEPS != "") {
    # the first complete cycle in which every stream opened was seen closed
    for (c = 1; c <= complete && unclosed[c] != 0; c++) ;
    if (c <= complete) {
      for (i = 1; i <= nst[c]; i++) print unescape(step[c, i]) >STEPS
      close(STEPS)
    }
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
