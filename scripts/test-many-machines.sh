#!/usr/bin/env bash
# The many-machines runs of docs/many-machines.md, checked on this machine: pictures of every
# type, split into shares by `zumbrela-batch --shard K/N`, run as a Slurm job array of 4 on a
# one-node cluster started here (munged, slurmctld and slurmd, on 127.0.0.1 only) and by GNU
# parallel in 3 jobs. Each way, the shares together must write byte for byte what one plain run
# writes, each file once; a share run again must write nothing. Every daemon started here is
# stopped by its process id.
#
# Needs the release build (zumbrela-batch, zumbrela-test-pictures) and Debian's slurm-wlm, munge
# and parallel (scripts/install-deps.sh). Usage: scripts/test-many-machines.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
batch=$build/cli/zumbrela-batch
make_pictures=$build/tests/zumbrela-test-pictures
types=(png jpg gif bmp)

work=$(mktemp -d)
daemons=()
stop_daemons() {
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  daemons=()
}
trap 'stop_daemons; rm -rf "$work"' EXIT
fail() {
  echo "test-many-machines: $*" >&2
  for log in "$work"/log/*; do [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
  exit 1
}
for tool in "$batch" "$make_pictures"; do [ -x "$tool" ] || fail "$tool is not built"; done
for tool in munged mungekey slurmctld slurmd sbatch sinfo parallel ss; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh)"
done
mkdir -p "$work"/{in,log,reports}
# munged wants every folder on its socket's path searchable, and none writable by others.
chmod 711 "$work"

# ---- the pictures, and what one plain run makes of them
"$make_pictures" "$work/in" 12
mkdir "$work/one"
for type in "${types[@]}"; do
  "$batch" --type "$type" --quality 70 --output "$work/one" --recursive --quiet \
    --report "$work/reports/one-$type.jsonl" "$work/in" || fail "the plain $type run failed"
done

# One share of the list: every type, into OUT, its reports into REPORTS. The same list on every
# machine; only K differs.
cat >"$work/share.sh" <<EOF
#!/bin/sh
set -e
for type in ${types[*]}; do
  "$batch" --type "\$type" --quality 70 --output "\$3" --recursive --quiet --shard "\$1/\$2" \\
    --report "\$4/\$type-\$1-of-\$2.jsonl" "$work/in"
done
EOF
chmod +x "$work/share.sh"

# What the closing objects of REPORTS... say was written, summed.
written() { cat "$@" | grep '"totals":true' | grep -o '"written":[0-9]*' | cut -d: -f2 |
  awk '{ sum += $1 } END { print sum + 0 }'; }

# The shares' folder OUT must hold what the plain run wrote, and the shares must have written
# each file once.
same_as_one_run() {
  local name=$1 out=$2 reports=$3
  diff -r "$work/one" "$out" >"$work/log/$name.diff" 2>&1 || fail "$name: not what one run writes"
  local one shares
  one=$(written "$work"/reports/one-*.jsonl)
  shares=$(written "$reports"/*.jsonl)
  [ "$one" -gt 0 ] || fail "the plain run wrote nothing"
  [ "$shares" = "$one" ] || fail "$name: the shares wrote $shares files, one run $one"
  echo "$name: $shares files, as one run writes them"
}

# ---- GNU parallel, 3 shares on this machine
mkdir -p "$work/parallel" "$work/reports/parallel"
parallel --will-cite --jobs 3 --halt now,fail=1 "$work/share.sh" {} 3 "$work/parallel" \
  "$work/reports/parallel" ::: 0 1 2 || fail "a GNU parallel share failed"
same_as_one_run "GNU parallel" "$work/parallel" "$work/reports/parallel"

# ---- Slurm: a one-node cluster of our own, as this user, on free ports of 127.0.0.1
free_port() {
  local port=$1
  while [ -n "$(ss -ltnH "sport = :$port")" ] || [ -n "$(ss -ltnH "sport = :$((port + 1))")" ]; do
    port=$((port + 2))
  done
  echo "$port"
}
port=$(free_port $((20000 + $$ % 20000)))
user=$(id -un)
host=$(hostname -s)
mkdir -p "$work"/slurm-{state,spool} "$work/slurm" "$work/reports/slurm"
mungekey --create --keyfile="$work/munge.key" >/dev/null
munged --foreground --key-file="$work/munge.key" --socket="$work/munge.sock" \
  --pid-file="$work/munged.pid" --seed-file="$work/munged.seed" --log-file="$work/log/munged" \
  >>"$work/log/munged" 2>&1 &
daemons+=($!)
touch "$work/plugstack.conf"
cat >"$work/slurm.conf" <<EOF
ClusterName=zumbrela
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$work/munge.sock
CredType=cred/munge
StateSaveLocation=$work/slurm-state
SlurmdSpoolDir=$work/slurm-spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld
SlurmdLogFile=$work/log/slurmd
PlugStackConfig=$work/plugstack.conf
# What an unprivileged container allows: no cgroups, no CPU binding.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
NodeName=zumbrela-node NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=zumbrela Nodes=zumbrela-node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm.conf
for _ in $(seq 100); do [ -S "$work/munge.sock" ] && break; sleep 0.1; done
[ -S "$work/munge.sock" ] || fail "munged did not start"
slurmctld -D -i -f "$SLURM_CONF" >>"$work/log/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D -N zumbrela-node -f "$SLURM_CONF" >>"$work/log/slurmd.out" 2>&1 &
daemons+=($!)
state=
for _ in $(seq 300); do
  state=$(sinfo -h -n zumbrela-node -o %t 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
[ "$state" = idle ] || fail "the Slurm node did not come up (state: '${state:-none}')"

cat >"$work/job.sh" <<EOF
#!/bin/sh
exec "$work/share.sh" "\$SLURM_ARRAY_TASK_ID" "\$SLURM_ARRAY_TASK_COUNT" "$work/slurm" \\
  "$work/reports/slurm"
EOF
chmod +x "$work/job.sh"
timeout 600 sbatch --wait --quiet --array=0-3 --chdir="$work" --output="$work/log/task-%a" \
  "$work/job.sh" || fail "the Slurm job array failed"
same_as_one_run "Slurm job array" "$work/slurm" "$work/reports/slurm"

# A share run again (as after a lost machine) finds every name of its share taken.
"$work/share.sh" 2 4 "$work/slurm" "$work/reports" || fail "share 2/4 run again failed"
again=$(written "$work"/reports/*-2-of-4.jsonl)
[ "$again" = 0 ] || fail "share 2/4 run again wrote $again files"
diff -r "$work/one" "$work/slurm" >/dev/null || fail "share 2/4 run again changed the output"
echo "Slurm job array: share 2/4 run again wrote nothing"

stop_daemons
echo "test-many-machines: passed"
