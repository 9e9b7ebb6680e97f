#!/usr/bin/env bash
# Whole-chain benchmark: runs a generated basin (examples/generator) with every sub-model
# of the example and reports, per run configuration, the cell-steps per second per core,
# the parallel efficiency against the first configuration and the peak resident memory.
#
#   bench/whole_chain.sh [N [HOURS [PROCESSES...]]]     defaults: 200 24 1 2 4 8
#   MODE=threads bench/whole_chain.sh [N [HOURS]]       1 process x 1, 2, 4, 8 threads; 2 x 4
#
# The basin has N x N cells and soil columns of LAYERS layers (default 20). In the default
# mode each process computes on THREADS OpenMP threads (default 1); the thread mode runs
# the configurations above instead. The rate per core counts processes times threads.
# Each configuration runs the basin twice, for 2 and for 2 + HOURS hourly steps; the
# difference of the two wall times is the time of HOURS steps without the set-up and the
# end of the run. The peak resident memory is that of the longer run: summed over the
# processes and per cell of the basin ("all"), and of the largest process per cell of its
# own share of the basin ("largest"); beside them the peaks of process 0, which reads and
# writes the files, and of the largest other process, in MB. With PERF=1 the one-process
# run is profiled with perf, and the functions that take the most time are printed. TOLVO_BUILD names the build
# folder (default build/); the benchmark builds the program and the generator there. Not
# part of CI: N = 1000 needs several GB and a few minutes per run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVO_BUILD:-$root/build}
n=${1:-200}
hours=${2:-24}
shift $(( $# < 2 ? $# : 2 ))
processes=("$@")
[ ${#processes[@]} -gt 0 ] || processes=(1 2 4 8)
# The configurations as processes:threads.
configs=()
if [ "${MODE:-processes}" = threads ]; then
  configs=(1:1 1:2 1:4 1:8 2:4)
else
  for np in "${processes[@]}"; do configs+=("$np:${THREADS:-1}"); done
fi
warmup=2
layers=${LAYERS:-20}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target tolvompi64 generate-basin >/dev/null

work="$build/whole-chain-$n"
rm -rf "$work"
"$build/examples/generator/generate-basin" "$n" "$work/basin" --hours $((warmup + hours)) --soil-layers "$layers" |
  tee "$work.log"
cells=$(awk '{ for (i = 1; i <= NF; ++i) if ($i == "cells") print $(i - 1) }' "$work.log")
rm -f "$work.log"

[ "$(id -u)" -eq 0 ] && export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# Processes waiting in MPI calls yield their cores instead of polling: on a machine that
# runs other work, a polling process holds the core the process it waits for needs, and
# every one of the step's synchronisation points then waits for the scheduler.
export OMP_WAIT_POLICY=passive OMPI_MCA_mpi_yield_when_idle=1

# run FOLDER PROCESSES THREADS STEPS: runs the basin in a fresh copy; prints the wall time
# in seconds, the summed and the largest peak resident memory, and those of process 0 and
# of the largest other process, in kB.
run() {
  local folder=$1 np=$2 threads=$3 steps=$4
  rm -rf "$folder"
  cp -r "$work/basin" "$folder"
  mkdir -p "$folder/out"
  sed -i "0,/end hour/s/^[0-9]*\( *end hour\)/$(( (steps - 1) % 24 + 1 ))\1/;0,/end day/s/^[0-9]*\( *end day\)/$(( (steps - 1) / 24 + 1 ))\1/" \
    "$folder/basin.ctl"
  cd "$folder"
  local start end
  start=$(date +%s.%N)
  OMP_NUM_THREADS=$threads mpirun --oversubscribe --bind-to none -x OMP_NUM_THREADS -np "$np" \
    bash -c 'exec /usr/bin/time -f %M -o rss_${OMPI_COMM_WORLD_RANK:-0} "$0" basin.ctl' "$build/tolvompi64" \
    > run.log 2>&1 || { echo "the run on $np processes failed; see $folder/run.log" >&2; exit 1; }
  end=$(date +%s.%N)
  cd - >/dev/null
  awk -v t0="$start" -v t1="$end" '{ s += $1; if ($1 > m) m = $1 }
    FILENAME ~ /rss_0$/ { p0 = $1; next } { if ($1 > o) o = $1 }
    END { print t1 - t0, s, m, p0, o }' "$folder"/rss_*
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc --all) cores"
printf "%9s %8s %12s %18s %11s %14s %14s %14s %11s %11s\n" processes threads "s per step" "cell-steps/s/core" efficiency \
  "peak MB (sum)" "KB/cell all" "KB/cell largest" "MB proc 0" "MB others"
base=""
for config in "${configs[@]}"; do
  np=${config%%:*}
  threads=${config##*:}
  result=$(run "$work/short-$np-$threads" "$np" "$threads" "$warmup")
  read -r short _ _ <<<"$result"
  result=$(run "$work/long-$np-$threads" "$np" "$threads" $((warmup + hours)))
  read -r long rss largest process0 others <<<"$result"
  awk -v np="$np" -v short="$short" -v long="$long" -v steps="$hours" -v cells="$cells" -v rss="$rss" \
      -v largest="$largest" -v base="$base" -v threads="$threads" -v p0="$process0" -v others="${others:-0}" 'BEGIN {
    per_step = (long - short) / steps
    rate = cells / per_step / (np * threads)
    efficiency = base == "" ? 1 : rate / base
    printf "%9d %8d %12.4f %18.0f %10.0f%% %14.1f %14.2f %14.2f %11.1f %11s\n", np, threads, per_step, rate,
           100 * efficiency, rss / 1024, rss / cells, largest / (cells / np), p0 / 1024,
           (others > 0 ? sprintf("%.1f", others / 1024) : "-")
  }'
  [ -n "$base" ] || base=$(awk -v short="$short" -v long="$long" -v steps="$hours" -v cells="$cells" \
                               -v threads="$threads" 'BEGIN { printf "%.10g", cells * steps / (long - short) / threads }')
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "${PERF:-0}" = 1 ]; then
  folder="$work/perf"
  rm -rf "$folder"
  cp -r "$work/basin" "$folder"
  mkdir -p "$folder/out"
  (cd "$folder" && OMP_NUM_THREADS=1 perf record -q -F 999 -g -o perf.data "$build/tolvompi64" basin.ctl >run.log 2>&1)
  echo "where the time goes (1 process, $((warmup + hours)) steps with the set-up; perf, self time):"
  (cd "$folder" && perf report -i perf.data --stdio --no-children --sort symbol -g none 2>/dev/null |
     awk '/^ +[0-9]+\.[0-9]+%/ && ++n <= 25 { sub(/ +$/, ""); print }')
fi
