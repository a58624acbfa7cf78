#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# A census split between the tasks of a Slurm array on a one-node cluster of
# this namespace's own: the tasks' lines together are the run's hosts, each
# once, with the outcomes of the same run on one machine.
#
#   netns-run --pid-namespace --register 100003:3:udp:2049 -- unshare --uts --mount -- slurm_test.sh TOOL
#
# The PID namespace ends the daemons with the test, the mount namespace's /run
# holds their files, and the UTS namespace its host name. The mount namespace
# is the test's own, below netns-run's: netns-run, outside the PID namespace,
# keeps the /proc that it reads.
set -euo pipefail
tool=$1
fail() { echo "FAIL: $*"; exit 1; }
command -v slurmctld >/dev/null && command -v munged >/dev/null ||
  { [ "${CI:-}" = true ] && fail "slurmctld or munged is missing (scripts/setup installs them)"; echo "skipped: no Slurm"; exit 77; }

# The PID namespace's own /proc, for what reads its processes there: slurmd,
# and LeakSanitizer in a sanitizer build's command.
mount -t proc proc /proc

dir=/run/census
mkdir -m 0700 "$dir" "$dir/state" "$dir/spool" "$dir/out"
mkdir -m 0755 /run/munge
show_logs() { for f in "$dir"/*.log; do echo "== $f"; tail -n 20 "$f"; done; }
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
trap 'rc=$?; [ $rc -eq 0 ] || show_logs' EXIT

# The blocks: 10.9.0.0/16 answers through this namespace's rpcbind, of which
# 10.9.3.0/28 refuses, and 10.20.0.0/16 goes out on a link where nothing
# answers. 198.18.0.1 is the node's address beside loopback, which Slurm
# needs to listen.
ip route add local 10.9.0.0/16 dev lo
ip link add pl0 type veth peer name pl1
ip link set pl0 arp off up
ip link set pl1 up
ip addr add 198.18.0.1/32 dev pl0
ip route add 10.20.0.0/16 dev pl0 src 198.18.0.1
nft -f - <<'RULES'
table inet census {
  chain input {
    type filter hook input priority 0;
    ip daddr 10.9.3.0/28 udp dport 111 reject
  }
}
RULES
printf '10.9.1.0/26\n10.9.3.0/28\n10.20.0.0/26\n127.0.0.1\n' > "$dir/hosts"

hostname census
printf '127.0.0.1 localhost\n198.18.0.1 census\n' > "$dir/etc-hosts"
mount --bind "$dir/etc-hosts" /etc/hosts

mungekey --create --keyfile "$dir/munge.key"
munged --force --socket /run/munge/munge.socket.2 --key-file "$dir/munge.key" \
  --pid-file "$dir/munged.pid" --log-file "$dir/munged.log" --seed-file "$dir/munge.seed"

# As few settings as run a node: defaults differ from release to release.
cat > "$dir/slurm.conf" <<CONF
ClusterName=census
SlurmctldHost=census
SlurmUser=root
SlurmdUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
NodeName=census NodeAddr=198.18.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=census Nodes=census Default=YES MaxTime=INFINITE State=UP
CONF
# A node wants cgroups, which a fresh root may not have mounted, though the
# test's plugins use none: since Slurm 23.11 it can be told so; before, an
# empty tmpfs of this mount namespace's own passes for cgroup v1.
if [ "$(slurmd -V | sed 's/^slurm[^ ]* \([0-9]*\)\..*/\1/')" -ge 23 ]; then
  echo CgroupPlugin=disabled > "$dir/cgroup.conf"
elif ! mountpoint -q /sys/fs/cgroup; then
  mount -t tmpfs -o mode=0755 cgroup /sys/fs/cgroup
  mkdir /sys/fs/cgroup/systemd
  mount -t cgroup -o ro,none,name=systemd cgroup /sys/fs/cgroup/systemd
fi
export SLURM_CONF=$dir/slurm.conf
began=$(date +%s%3N)
slurmctld -i
slurmd -N census
for _ in $(seq 300); do # 30 s at most, for a busy machine
  sinfo -h -N -o %T 2>/dev/null | grep -qx idle && break
  sleep 0.1
done
[ "$(sinfo -h -N -o %T)" = idle ] || fail "the node is not idle: $(sinfo -h -N -o '%T %E')"
echo "the node was idle $(($(date +%s%3N) - began)) ms after the daemons started"

args=(-j -t 1 -r 2000 --seed 20270101 -f "$dir/hosts" nfs 3)
start=$(date +%s%3N)
sbatch --quiet --array=0-3 --wait --output="$dir/out/task-%a.json" --error="$dir/out/task-%a.err" \
  --wrap "'$tool' --shard \$SLURM_ARRAY_TASK_ID/4 ${args[*]}; echo \$? > '$dir/out/status-'\$SLURM_ARRAY_TASK_ID" ||
  fail "sbatch: $?"
took=$(($(date +%s%3N) - start))

# The time each host took is its own.
strip() { sed 's/,"seconds":[^,}]*//'; }
rc=0
"$tool" "${args[@]}" > "$dir/one-machine.json" || rc=$?
[ "$rc" = 2 ] || fail "the run on one machine ended $rc"
strip < "$dir/one-machine.json" | sort > "$dir/one-machine"
for t in 0 1 2 3; do
  [ -s "$dir/out/status-$t" ] || fail "task $t left no status"
  [ "$(cat "$dir/out/status-$t")" = 2 ] || fail "task $t ended $(cat "$dir/out/status-$t"): $(cat "$dir/out/task-$t.err")"
  echo "task $t: $(wc -l < "$dir/out/task-$t.json") hosts, $(grep -c '"found"' "$dir/out/task-$t.json") found"
done
cat "$dir"/out/task-*.json | strip | sort > "$dir/tasks"
hosts=$(wc -l < "$dir/tasks")
[ "$hosts" = $((62 + 14 + 62 + 1)) ] || fail "the tasks wrote $hosts lines"
dup=$(cat "$dir"/out/task-*.json | jq -r .host | sort | uniq -d)
[ -z "$dup" ] || fail "asked twice: $dup"
diff "$dir/one-machine" "$dir/tasks" > "$dir/diff" || fail "the tasks' outcomes differ from one machine's: $(head "$dir/diff")"
jq -r .outcome "$dir/tasks" | sort | uniq -c | tr '\n' ' '
echo
echo "sbatch --array=0-3 --wait: $hosts hosts in $took ms"
echo "slurm test passed"
