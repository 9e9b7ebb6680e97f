#!/usr/bin/env bash
# Memory scaling: runs generated basins (examples/generator) at several sizes and process
# counts, reads the peak resident memory of every process, and fits, separately for
# process 0 (which reads and writes the files) and for the other processes,
#
#   peak memory per process = a * (cells of its own band) + b * (cells of the whole grid) + c
#
# by least squares. It prints the measurements, a, b and c, and the memory a process would
# need for a basin of 10^8 cells on 64, 256 and 1024 processes.
#
# Part of a process's memory follows the basin cells it computes rather than its band: the
# stacks that store each row's range of basin columns. The share of basin cells in a band
# differs from band to band (the northern and southern bands hold the basin's margins),
# and the fit above then lends what it cannot explain by band cells to b. A second fit
# takes the basin cells too, and the band with its halo rows (a row on each side that the
# grid has, held like the band's own):
#
#   peak memory per process = a1 * (band cells with halo) + a2 * (basin cells of its band)
#                             + b * (cells of the whole grid) + c,
#
# and shows what a process holds per cell of the whole grid with the basin cells apart.
# Process 0's band keeps nearly the same share of basin cells in every run, so there a1 and
# a2 are known only as their sum; b and c are not affected.
#
# What a process stores for its stacks and most grids is not quite its basin cells: in
# every row of its band and in the halo rows, the columns of the basin cells of that row
# and of the rows beside it, widened by one column on each side (the cells its
# computation reaches). The halo rows' part grows with the basin's width, which in these
# square grids grows with the grid, and the fit with basin cells lends it to b. A third
# fit takes these stored cells in place of the basin cells:
#
#   peak memory per process = a1 * (band cells with halo) + a2 * (stored cells)
#                             + b * (cells of the whole grid) + c.
#
#   bench/memory_scaling.sh [HOURS]                   defaults: 3 hours
#   SIZES="200 400 600 800 1000" PROCESSES="1 2 4 8" LAYERS=20 bench/memory_scaling.sh
#   NETCDF=1 bench/memory_scaling.sh                  grids and stacks written as netCDF
#   FEATURES="glaciers spin-up" bench/memory_scaling.sh
#
# The defaults take about six minutes on eight cores and 2.6 GB for the largest run. b is
# told by how the peaks change with the process count at one size: over three sizes on up
# to four processes the fit with basin cells leaves it an error of several B per grid
# cell, over the five sizes on up to eight processes one of about 1 B.
#
# FEATURES switches on sub-models that the generated basin leaves off, each named as the
# generator's option without its dashes (examples/generator/main.cpp): snow-slides,
# glaciers, spin-up, meteo-grids (the temperature read from ready grids), or "all" for
# these four; "netcdf" is the same as NETCDF=1. Without FEATURES none is on.
#
# A band is the rows a process computes, whole rows of the grid: its cells are its rows
# times the columns. The bands are those the program deals out: each run folder holds a
# speed factor file (MpiSpeedFactor.dat) with 1, so that all processes weigh alike and no
# speed test runs; the script follows the program's dealing of the sub-basin cells (from
# the north, the last process first, with the cell budgets the run logs) over the zone
# grid to find the rows of every band. Link cells of a river that the budgets leave out
# are counted into the budgets here, so a band may be off by a row where river links are
# used; against bands of many rows that does not show in the fit.
#
# TOLVO_BUILD names the build folder (default build/); the script builds the program and
# the generator there. The runs go into WORK (default: memory-scaling in the build folder),
# so that several measurements can run side by side. Each process runs on one thread. Not
# part of CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVO_BUILD:-$root/build}
hours=${1:-3}
read -r -a sizes <<<"${SIZES:-200 400 600 800 1000}"
read -r -a processes <<<"${PROCESSES:-1 2 4 8}"
layers=${LAYERS:-20}
netcdf=${NETCDF:-0}
read -r -a features <<<"${FEATURES:-}"
feature_options=()
for feature in "${features[@]}"; do
  case $feature in
    all) feature_options+=(--snow-slides --glaciers --spin-up --meteo-grids) ;;
    snow-slides | glaciers | spin-up | meteo-grids) feature_options+=("--$feature") ;;
    netcdf) netcdf=1 ;;
    *) echo "unknown feature $feature (snow-slides, glaciers, spin-up, meteo-grids, netcdf or all)" >&2; exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target tolvompi64 generate-basin >/dev/null

[ "$(id -u)" -eq 0 ] && export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMP_WAIT_POLICY=passive OMPI_MCA_mpi_yield_when_idle=1 OMP_NUM_THREADS=1

work=${WORK:-$build/memory-scaling}
rm -rf "$work"
mkdir -p "$work"
samples="$work/samples.txt"   # rank  own-band-cells  whole-grid-cells  peak-kB  size  processes  basin-cells  band-cells-with-halo  stored-cells
: >"$samples"

# bands ZONE_GRID RUN_LOG PROCESSES: prints "rank first-row last-row columns basin-cells
# stored-cells" of every band.
bands() {
  awk -v np="$3" '
    FNR == 1 { file++ }
    file == 1 {   # the run log: "MPI num cells: B for instance: k", then perhaps link cells
      if (match($0, /MPI num cells: [0-9]+ for instance: [0-9]+/)) {
        split(substr($0, RSTART, RLENGTH), w, " "); k = w[7]; budget[k] = w[4]; last = k
      } else if (match($0, /total: [0-9]+ for instance [0-9]+/)) {
        split(substr($0, RSTART, RLENGTH), w, " "); budget[w[5]] = w[2]
      } else if (match($0, /MPI num cells \(adjusted\): [0-9]+ for instance: [0-9]+/)) {
        split(substr($0, RSTART, RLENGTH), w, " "); budget[w[8]] = w[5]
      }
      next
    }
    # the zone grid, an ASCII grid with a header of keys and values
    tolower($1) == "ncols" { ncols = $2; next }
    tolower($1) == "nrows" { next }
    tolower($1) ~ /^(xllcorner|yllcorner|xllcenter|yllcenter|cellsize|dx|dy)$/ { next }
    tolower($1) == "nodata_value" { nodata = $2; p = np - 1; left = budget[p] + 0; next }
    {
      ++row
      for (i = 1; i <= NF; ++i) {
        if ($i + 0 <= nodata + 0) continue
        if (!(row in from)) from[row] = i
        to[row] = i
        if (!(p in first)) first[p] = row
        lastrow[p] = row
        ++cells[p]
        if (--left == 0 && p > 0) { --p; left = budget[p] + 0 }
      }
    }
    END {
      if (np == 1) { first[0] = 1; lastrow[0] = row }
      for (k = 0; k < np; ++k) {
        stored = 0
        for (r = (first[k] > 1 ? first[k] - 1 : 1); r <= (lastrow[k] < row ? lastrow[k] + 1 : row); ++r) {
          lo = ncols + 1; hi = 0
          for (q = r - 1; q <= r + 1; ++q) {
            if (!(q in from)) continue
            if (from[q] < lo) lo = from[q]
            if (to[q] > hi) hi = to[q]
          }
          if (hi == 0) continue
          lo = lo > 1 ? lo - 1 : 1
          hi = hi < ncols ? hi + 1 : ncols
          stored += hi - lo + 1
        }
        print k, first[k], lastrow[k], ncols, cells[k] + 0, stored
      }
    }' "$2" "$1"
}

for n in "${sizes[@]}"; do
  "$build/examples/generator/generate-basin" "$n" "$work/basin-$n" --hours "$hours" --soil-layers "$layers" \
    ${feature_options[@]+"${feature_options[@]}"} >/dev/null
  # netCDF output: the grids and stacks of the run (the start state at its end) as netCDF
  # files, written by all processes together.
  if [ "$netcdf" = 1 ]; then
    sed -i 's/^WriteAsciiGrids = 1/WriteAsciiGrids = 0\nWriteNetcdfGrids = 1/' "$work/basin-$n/basin.ctl"
    grep -q '^WriteNetcdfGrids = 1' "$work/basin-$n/basin.ctl" ||
      { echo "the generated control file has no output switch to turn to netCDF" >&2; exit 1; }
  fi
  zone=$(awk '/^\[zone_grid\]/ { getline; print $1; exit }' "$work/basin-$n/basin.ctl")
  for np in "${processes[@]}"; do
    folder="$work/run-$n-$np"
    cp -r "$work/basin-$n" "$folder"
    mkdir -p "$folder/out"
    echo 1 >"$folder/MpiSpeedFactor.dat"
    (cd "$folder" &&
       mpirun --oversubscribe --bind-to none -x OMP_NUM_THREADS -np "$np" \
         bash -c 'exec /usr/bin/time -f %M -o rss_${OMPI_COMM_WORLD_RANK:-0} "$0" basin.ctl' "$build/tolvompi64" \
         >run.log 2>&1) || { echo "the run of $n x $n cells on $np processes failed; see $folder/run.log" >&2; exit 1; }
    zone_file=$zone
    [ -f "$folder/$zone_file" ] || zone_file=$(find "$folder" -maxdepth 2 -name "$(basename "$zone")" | head -1)
    while read -r k first last ncols basin stored; do
      peak=$(tail -1 "$folder/rss_$k")
      held=$(( ((last < n ? last + 1 : last) - (first > 1 ? first - 1 : first) + 1) * ncols ))
      echo "$k $(( (last - first + 1) * ncols )) $(( n * n )) $peak $n $np $basin $held $stored" >>"$samples"
    done < <(bands "$folder/$zone_file" "$folder/run.log" "$np")
    rm -rf "$folder/out"
  done
done

printf "%8s %10s %6s %12s %12s %12s %12s %10s\n" size processes rank "band cells" "basin cells" "stored cells" "grid cells" "peak MB"
awk '{ printf "%8s %10d %6d %12d %12d %12d %12d %10.1f\n", $5 "^2", $6, $1, $2, $7, $9, $3, $4 / 1024 }' "$samples"

# Least squares over the samples of process 0 (GROUP=0) or of the others (GROUP=1), with
# BASIN=0 of kB = a * own + b * whole + c, with BASIN=1 of kB = a1 * (band with halo) +
# a2 * basin + b * whole + c (the basin cells of the band as a further term), with BASIN=2
# the same with the stored cells in place of the basin cells. The normal
# equations are solved by Gauss-Jordan elimination, which also gives their inverse: with
# the residuals it gives the standard error of each coefficient, printed after b. b is
# told mostly by how the peak changes with the process count at one size, a difference of
# nearly equal slopes; its error is often several B per grid cell, so a b that differs
# from 0 by less than twice its error says nothing about what a process holds per grid
# cell. The extrapolation takes a square grid of 10^8 cells that the basin fills (band =
# basin cells), each band with its halo row on each side (held, and with stored cells
# stored); a negative b counts as 0, since a process cannot need less for a larger grid.
fit() {
  awk -v group="$1" -v label="$2" -v basin="$3" '
    (group == 0 && $1 == 0) || (group == 1 && $1 > 0) {
      ++count
      if (basin) { x[count, 1] = $8; x[count, 2] = basin == 2 ? $9 : $7; x[count, 3] = $3; x[count, 4] = 1 }
      else { x[count, 1] = $2; x[count, 2] = $3; x[count, 3] = 1 }
      y[count] = $4 * 1024
    }
    END {
      n = basin ? 4 : 3
      if (count < n) {
        printf "%s: %d samples, too few for a fit%s\n", label, count, basin ? " with basin cells" : ""
        exit
      }
      # [m | identity] reduced to [identity | inverse of m]
      for (s = 1; s <= count; ++s)
        for (i = 1; i <= n; ++i) {
          v[i] += x[s, i] * y[s]
          for (j = 1; j <= n; ++j) m[i, j] += x[s, i] * x[s, j]
        }
      for (i = 1; i <= n; ++i) for (j = 1; j <= n; ++j) inv[i, j] = (i == j)
      for (i = 1; i <= n; ++i) {
        pivot = i
        for (r = i + 1; r <= n; ++r) if ((m[r, i] < 0 ? -m[r, i] : m[r, i]) > (m[pivot, i] < 0 ? -m[pivot, i] : m[pivot, i])) pivot = r
        for (j = 1; j <= n; ++j) { t = m[i, j]; m[i, j] = m[pivot, j]; m[pivot, j] = t; t = inv[i, j]; inv[i, j] = inv[pivot, j]; inv[pivot, j] = t }
        t = v[i]; v[i] = v[pivot]; v[pivot] = t
        if (m[i, i] == 0) {
          printf "%s: the samples do not separate %s\n", label, basin ? "band, basin and grid cells" : "band and grid cells"
          exit
        }
        f = m[i, i]
        for (j = 1; j <= n; ++j) { m[i, j] /= f; inv[i, j] /= f }
        v[i] /= f
        for (r = 1; r <= n; ++r) {
          if (r == i || m[r, i] == 0) continue
          f = m[r, i]
          for (j = 1; j <= n; ++j) { m[r, j] -= f * m[i, j]; inv[r, j] -= f * inv[i, j] }
          v[r] -= f * v[i]
        }
      }
      for (i = 1; i <= n; ++i) p[i] = v[i]
      squares = 0
      for (s = 1; s <= count; ++s) {
        e = y[s]
        for (i = 1; i <= n; ++i) e -= p[i] * x[s, i]
        squares += e * e
      }
      for (i = 1; i <= n; ++i) se[i] = count > n ? sqrt(squares / (count - n) * inv[i, i]) : 0
      b = n - 1
      if (basin) {
        printf "%s, with %s cells: a1 = %.0f B per band cell with halo, a2 = %.0f B per %s cell, b = %.1f +- %.1f B per grid cell, c = %.1f MB (%d samples)\n",
               label, basin == 2 ? "stored" : "basin", p[1], p[2], basin == 2 ? "stored" : "basin", p[b], se[b], p[n] / 1048576, count
      } else {
        printf "%s: a = %.0f B per band cell, b = %.1f +- %.1f B per grid cell, c = %.1f MB (%d samples)\n",
               label, p[1], p[b], se[b], p[n] / 1048576, count
      }
      split("64 256 1024", np, " ")
      for (k = 1; k <= 3; ++k) {
        cells = 1e8
        own = cells / np[k]
        halo = 2 * sqrt(cells)
        whole = p[b] > 0 ? p[b] : 0
        if (basin) memory = p[1] * (own + halo) + p[2] * (own + (basin == 2 ? halo : 0))
        else memory = p[1] * own
        printf "  10^8 cells on %4d processes: %8.1f GB per process\n", np[k],
               (memory + whole * cells + p[n]) / 1073741824
      }
    }' "$samples"
}
fit 0 "process 0" 0
fit 1 "other processes" 0
fit 0 "process 0" 1
fit 1 "other processes" 1
fit 0 "process 0" 2
fit 1 "other processes" 2
