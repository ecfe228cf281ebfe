# Runs as the first process of the node's network namespace, in a mount
# namespace of its own (ip netns exec makes it and mounts the namespace's
# sysfs): lays the per-run directories over the paths the daemon uses, then
# holds the namespaces open until the run ends.
set -eu
RUN=$1
NODE=$RUN/node

# Overlays make the missing mount points (/etc/config, /usr/lib/portElect
# ...) without touching the host's directories.
overlay() {
  mkdir -p "$RUN/ovl/$2/up" "$RUN/ovl/$2/work"
  mount -t overlay "sim-$2" -o "lowerdir=$1,upperdir=$RUN/ovl/$2/up,workdir=$RUN/ovl/$2/work" "$1"
}
overlay /etc etc
overlay /usr/lib usr-lib
overlay /var var
[ -L /lib ] || overlay /lib lib

bind() {
  mkdir -p "$2"
  mount --bind "$1" "$2"
}
bind "$NODE/etc/config" /etc/config
bind "$NODE/etc/profile.d" /etc/profile.d
bind "$NODE/etc/vlan.d" /etc/vlan.d
bind "$NODE/etc/init.d" /etc/init.d
bind "$NODE/tmp" /tmp
bind "$NODE/var/state" /var/state
bind "$NODE/usr/lib/portElect" /usr/lib/portElect
bind "$NODE/usr/lib/eth-encap" /usr/lib/eth-encap
mkdir -p /var/run/ubus

# The module file insmod is given, and the acceleration engine's debug file.
mkdir -p /lib/modules
echo "portElect detection module (simulated: insmod starts portelect-sim-module)" >/lib/modules/portelect.ko
mount -t tmpfs sim-debug /sys/kernel/debug
mkdir -p /sys/kernel/debug/ecm/ecm_ppe_ipv4
: >/sys/kernel/debug/ecm/ecm_ppe_ipv4/wan_eth_dev

touch "$RUN/node.ready"
exec sleep infinity
