#!/usr/bin/env bash
# Submits scripts/batch-array.sbatch to a one-node Slurm started here for the test
# (munged, slurmctld and slurmd on localhost, every file in a temporary folder, all
# stopped at the end) and checks that the shards, merged as the README says, are
# byte for byte the output of one run over the whole manifest.
# Usage: slurm_array_test.sh HINGEFIT_TOOLS SOURCE_DIR. Exit status 77: skipped, with
# the reason on standard output.
set -uo pipefail
tools=$1
source_dir=$2
examples=$source_dir/examples

skip() {
  echo "SKIPPED: $*"
  exit 77
}

for program in munged munge slurmctld slurmd sbatch sinfo scancel python3; do
  command -v "$program" >/dev/null || skip "no $program (Debian's slurm-wlm and munge, scripts/install-deps.sh)"
done
[ "$(id -u)" -eq 0 ] || skip "slurmd starts jobs as their owner only when it runs as root"

work=$(mktemp -d)
pids=()
cleanup() {
  scancel --quiet --full hingefit-test-array >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

show_logs() {
  for log in "$work"/*.log; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done
}

# munged: a key of its own and a socket in the folder, so that nothing of the
# machine's own munge, if any, is used or disturbed.
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/job"
chmod 755 "$work" "$work/munge"
head -c 1024 /dev/urandom >"$work/munge/munge.key"
chmod 400 "$work/munge/munge.key"
socket=$work/munge/munge.socket
munged --foreground --force --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munge/seed" \
  >>"$work/munged.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { show_logs; skip "munged did not start"; }

# Two free ports for the controller and the node daemon.
read -r ctld_port node_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')

host=$(hostname -s)
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=hingefit-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
MpiDefault=none
ReturnToService=2
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
SwitchType=switch/none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc)
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -D -i -f "$SLURM_CONF" >>"$work/slurmctld.log" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" >>"$work/slurmd.log" 2>&1 &
pids+=($!)
state=""
for _ in $(seq 60); do
  state=$(sinfo -h -o %T 2>/dev/null | head -n 1)
  [ "$state" = idle ] && break
  sleep 0.5
done
[ "$state" = idle ] || { show_logs; skip "the one-node Slurm did not come up (node state '${state}')"; }

# A manifest of real chain pairs, some with options of their own.
manifest=$work/job/manifest.txt
for i in $(seq 0 119); do
  case $((i % 4)) in
    0) echo "$examples/4ake_A_open.pdb $examples/1ake_A_closed.pdb" ;;
    1) echo "$examples/3kg2_A_ca.pdb $examples/3kg2_B_ca.pdb -k 4" ;;
    2) echo "$examples/4ake_A_ca.pdb $examples/1ake_A_ca.pdb --min-region 10" ;;
    3) echo "$examples/1ewk_glu_closed-open.pdb:A $examples/1ewk_glu_closed-open.pdb:B" ;;
  esac
done >"$manifest"
"$tools" batch -j 2 -o "$work/single.jsonl" "$manifest" || { echo "FAILED: the single run"; exit 1; }

cd "$work/job" || exit 1
export HINGEFIT_TOOLS=$tools MANIFEST=$manifest
if ! timeout 240 sbatch --wait --quiet --job-name=hingefit-test-array --cpus-per-task=1 \
  "$source_dir/scripts/batch-array.sbatch"; then
  show_logs
  for log in "$work"/job/*.log; do echo "--- $log"; cat "$log"; done
  echo "FAILED: the job array did not complete"
  exit 1
fi
# The merge the README shows: each line starts {"pair":{"line":N, so the third
# ':'-separated field starts with the line number.
cat shard-*.jsonl | sort -s -t: -k3,3n >merged.jsonl
for s in 0 1 2 3; do
  [ "$(wc -l <"shard-$s.jsonl")" -eq 30 ] || { echo "FAILED: shard $s does not hold 30 lines"; exit 1; }
done
if ! cmp "$work/single.jsonl" merged.jsonl; then
  echo "FAILED: the merged shards differ from the single run"
  exit 1
fi
echo "the 4 array tasks' shards merge into the single run's $(wc -l <merged.jsonl) lines"
