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
# Each configuration runs the basin once, for 2 + HOURS + 1 hourly steps, with a progress
# line every hour; the script notes the clock time at which each line reaches it, and a
# step starts with the first line of its date. The step time is the mean over the HOURS
# steps after the first two, from the start of the third step to the start of the last:
# the set-up and the first steps (files opened, first records read) and the last step
# with the end of the run are left out. The peak resident memory is summed over the
# processes and per cell of the basin ("all"), and of the largest process per cell of its
# own share of the basin ("largest"); beside them the peaks of process 0, which reads and
# writes the files, and of the largest other process, in MB. With PERF=1 the one-process
# run is profiled with perf, and the functions that take the most time are printed. TOLVO_BUILD names the build
# folder (default build/); the benchmark builds the program and the generator there.
# TOLVO_PROGRAM runs another program (an older build, say) on the same generated basin
# instead of the one built there. Not part of CI: N = 1000 needs several GB and a few
# minutes per run.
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
program=${TOLVO_PROGRAM:-$build/tolvompi64}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target tolvompi64 generate-basin >/dev/null

work="$build/whole-chain-$n"
rm -rf "$work"
"$build/examples/generator/generate-basin" "$n" "$work/basin" --hours $((warmup + hours + 1)) --soil-layers "$layers" |
  tee "$work.log"
cells=$(awk '{ for (i = 1; i <= NF; ++i) if ($i == "cells") print $(i - 1) }' "$work.log")
rm -f "$work.log"

[ "$(id -u)" -eq 0 ] && export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# Processes waiting in MPI calls yield their cores instead of polling: on a machine that
# runs other work, a polling process holds the core the process it waits for needs, and
# every one of the step's synchronisation points then waits for the scheduler.
export OMP_WAIT_POLICY=passive OMPI_MCA_mpi_yield_when_idle=1

# run FOLDER PROCESSES THREADS: runs the basin in a fresh copy with a progress line every
# hour; prints the mean time of a step in seconds (see above), the summed and the largest
# peak resident memory, and those of process 0 and of the largest other process, in kB.
run() {
  local folder=$1 np=$2 threads=$3
  rm -rf "$folder"
  cp -r "$work/basin" "$folder"
  mkdir -p "$folder/out"
  sed -i '/^\[output_interval\]/{n;s/^[0-9]*/1/}' "$folder/basin.ctl"
  cd "$folder"
  # Each line of the console with the clock time at which it arrived; the program ends
  # every entry on the console with a flush.
  OMP_NUM_THREADS=$threads mpirun --oversubscribe --bind-to none -x OMP_NUM_THREADS -np "$np" \
    bash -c 'exec /usr/bin/time -f %M -o rss_${OMPI_COMM_WORLD_RANK:-0} "$0" basin.ctl' "$program" 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME/,/.}" "$line"; done \
    > run.log || { echo "the run on $np processes failed; see $folder/run.log" >&2; exit 1; }
  cd - >/dev/null
  local per_step
  per_step=$(awk '/\(time of meteo data\)/ && match($0, /[0-9]+\.[0-9]+\.[0-9]+ +[0-9]+\. h/) {
      date = substr($0, RSTART, RLENGTH)
      if (date != last) { start[++steps] = $1; last = date }
    }
    END { if (steps < 4) exit 1; printf "%.6f", (start[steps] - start[3]) / (steps - 3) }' "$folder/run.log") ||
    { echo "the run on $np processes logged too few progress lines to time its steps; see $folder/run.log" >&2; exit 1; }
  awk -v per_step="$per_step" '{ s += $1; if ($1 > m) m = $1 }
    FILENAME ~ /rss_0$/ { p0 = $1; next } { if ($1 > o) o = $1 }
    END { print per_step, s, m, p0, o }' "$folder"/rss_*
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc --all) cores"
printf "%9s %8s %12s %18s %11s %14s %14s %14s %11s %11s\n" processes threads "s per step" "cell-steps/s/core" efficiency \
  "peak MB (sum)" "KB/cell all" "KB/cell largest" "MB proc 0" "MB others"
base=""
for config in "${configs[@]}"; do
  np=${config%%:*}
  threads=${config##*:}
  result=$(run "$work/run-$np-$threads" "$np" "$threads")
  read -r per_step rss largest process0 others <<<"$result"
  awk -v np="$np" -v per_step="$per_step" -v cells="$cells" -v rss="$rss" \
      -v largest="$largest" -v base="$base" -v threads="$threads" -v p0="$process0" -v others="${others:-0}" 'BEGIN {
    rate = cells / per_step / (np * threads)
    efficiency = base == "" ? 1 : rate / base
    printf "%9d %8d %12.4f %18.0f %10.0f%% %14.1f %14.2f %14.2f %11.1f %11s\n", np, threads, per_step, rate,
           100 * efficiency, rss / 1024, rss / cells, largest / (cells / np), p0 / 1024,
           (others > 0 ? sprintf("%.1f", others / 1024) : "-")
  }'
  [ -n "$base" ] || base=$(awk -v per_step="$per_step" -v cells="$cells" -v threads="$threads" \
                               'BEGIN { printf "%.10g", cells / per_step / threads }')
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "${PERF:-0}" = 1 ]; then
  folder="$work/perf"
  rm -rf "$folder"
  cp -r "$work/basin" "$folder"
  mkdir -p "$folder/out"
  (cd "$folder" && OMP_NUM_THREADS=1 perf record -q -F 999 -g -o perf.data "$program" basin.ctl >run.log 2>&1)
  echo "where the time goes (1 process, $((warmup + hours + 1)) steps with the set-up; perf, self time):"
  (cd "$folder" && perf report -i perf.data --stdio --no-children --sort symbol -g none 2>/dev/null |
     awk '/^ +[0-9]+\.[0-9]+%/ && ++n <= 25 { sub(/ +$/, ""); print }')
fi
