#!/usr/bin/env bash
# The library over a real lossy link: two network namespaces joined by a veth pair, the
# simulator in one, a mixed workload of every export family (lossy_workload) in the other,
# and nftables dropping a share of the packets each way while the workload runs.
#
# The two ends carry loopback-range addresses (127.77.N.1 and .2) with route_localnet, so
# nothing here can reach any other host; each namespace keeps only 127.0.0.1 on its own lo.
# The kernel here has no netem, so the link adds loss but no delay; a TCP retransmission
# (200 ms and more) is the delay the library then sees.
#
# Usage: check_lossy_network.sh BERTSIM LOSSY_WORKLOAD [SECONDS] [LOSS_PERCENT] [TIMEOUT_MS]
# Exit 77 (skipped) when not root or when namespaces, veth or nftables are not available.
set -uo pipefail
bertsim=$1
workload=$2
seconds=${3:-20}
loss=${4:-15}
timeout_ms=${5:-400}

skip() { echo "lossy network test skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "it needs root (network namespaces)"
command -v ip >/dev/null || skip "no ip command (Debian iproute2)"
command -v nft >/dev/null || skip "no nft command (Debian nftables)"

tag=$$
sim_ns=bksim$tag host_ns=bkhost$tag
net=$(( tag % 250 + 1 ))
sim_addr=127.77.$net.1 host_addr=127.77.$net.2
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  ip netns del "$sim_ns" 2>/dev/null
  ip netns del "$host_ns" 2>/dev/null
}
trap cleanup EXIT INT TERM

ip netns add "$sim_ns" 2>/dev/null || skip "cannot create a network namespace"
ip netns add "$host_ns" || skip "cannot create a network namespace"
ip link add bkv$tag netns "$sim_ns" type veth peer name bkv$tag netns "$host_ns" ||
  skip "cannot create a veth pair"

# One end of the pair in each namespace, on a loopback-range address of its own.
setup_end() {  # NS ADDR
  ip netns exec "$1" sh -e -c "
    ip link set lo up
    sysctl -qw net.ipv4.conf.all.route_localnet=1
    sysctl -qw net.ipv4.conf.bkv$tag.route_localnet=1
    ip addr add $2/24 dev bkv$tag
    ip link set bkv$tag up
    ip route del local 127.0.0.0/8 dev lo table local
    ip route replace local 127.0.0.1 dev lo table local"
}
setup_end "$sim_ns" "$sim_addr" || { echo "lossy network: cannot set up the simulator's end"; exit 1; }
setup_end "$host_ns" "$host_addr" || { echo "lossy network: cannot set up the host's end"; exit 1; }

ip netns exec "$sim_ns" "$bertsim" --listen "$sim_addr" --quiet --qsfp 1 --error-ratio 1e-4 &
sim_pid=$!

# Loss in both directions, drawn per packet, at the host's end of the link.
loss_on="ip netns exec $host_ns nft -f - <<EOF
table inet bkloss {
  chain out { type filter hook output priority 0; oifname \"bkv$tag\" numgen random mod 100 < $loss drop; }
  chain in { type filter hook input priority 0; iifname \"bkv$tag\" numgen random mod 100 < $loss drop; }
}
EOF"
loss_off="ip netns exec $host_ns nft delete table inet bkloss"

echo "lossy network: simulator at $sim_addr, $loss % of packets dropped each way for $seconds s," \
     "time-out $timeout_ms ms"
ip netns exec "$host_ns" "$workload" "$sim_addr" "$seconds" "$timeout_ms" "$loss_on" "$loss_off"
