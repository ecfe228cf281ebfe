# A real netifd in place of the stand-in (run.sh --netifd PATH), built by
# hand outside the repository. Filled in below.
netifd_start() {
  sim_note "real netifd: not supported yet"
  return 1
}
