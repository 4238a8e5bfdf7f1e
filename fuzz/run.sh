#!/usr/bin/env bash
# Runs every fuzz target for a while, all at once, under ASan and UBSan,
# from seeds made afresh, the samples and the kept regressions:
#
#   fuzz/run.sh [SECONDS]      (60 seconds each by default)
#
# Exits 1 when a target found an input that makes it fail; the input is
# in build-fuzz/findings/TARGET/. Once the fault is mended, keep the input
# in fuzz/regressions/TARGET/, where the test suite runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)
targets=(bitmap editor_map character_file console_map png tiled_xml tiled_json
  map_picture tiled_update)

CXX=${FUZZ_CXX:-clang++} cmake -S . -B "$build" -DFUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target make_seeds chipcut mapbake \
  "${targets[@]/#/fuzz_}" >/dev/null

rm -rf "$build/corpus" "$build/findings"
mkdir -p "$build/corpus"
"$build/fuzz/make_seeds" "$build/corpus"
cp samples/field.bmp "$build/corpus/bitmap/"
cp samples/field.rme "$build/corpus/editor_map/"
[ ! -f samples/field.png ] || cp samples/field.png "$build/corpus/png/"
# The console's own files, from the road on the samples.
road=$(mktemp -d)
cp samples/field.bmp samples/field.rme "$road/"
(cd "$road" && "$OLDPWD/$build/tileset/chipcut" field.bmp >/dev/null &&
  "$OLDPWD/$build/mapconv/mapbake" field.rme >/dev/null)
cp "$road/chrdata.d" "$build/corpus/character_file/"
cp "$road/field.d" "$build/corpus/console_map/"
# Tiled's maps: CHIPCUT's starter map with its tileset after a zero byte,
# as the targets take an external tileset, and the sample map.
{ cat "$road/field.tmx"; printf '\0'; cat "$road/field.tsx"; } \
  >"$build/corpus/tiled_xml/starter.tmx"
[ -f samples/field.tmx ] && cp samples/field.tmx "$build/corpus/tiled_xml/"
rm -rf "$road"

# The tileset and map of the road, as the update target takes them.
{ cat samples/field.tsx; printf '\0'; cat samples/field.tmx; } \
  >"$build/corpus/tiled_update/field"

# A console map input is drawn twice at 16 x 16 pixels a cell: small
# maps keep the runs many. A map's picture has 160 pixels a side at
# least: an RLE8 bitmap or a PNG of it is small, a plain bitmap is not.
declare -A options=([console_map]=-max_len=1024 [map_picture]=-max_len=32768)

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/findings/$target"
  if [ -d "fuzz/regressions/$target" ]; then
    cp fuzz/regressions/"$target"/* "$build/corpus/$target/" 2>/dev/null || true
  fi
  "$build/fuzz/fuzz_$target" ${options[$target]:-} \
    -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
    "$build/corpus/$target" >"$build/fuzz_$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then result=clean; else result=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$target.log")
  corpus=$(find "$build/corpus/$target" -type f | wc -l)
  echo "fuzz $target: ${runs:-?} executions in ${seconds} s, corpus of $corpus inputs: $result"
  if [ "$result" = FAILED ]; then
    tail -40 "$build/fuzz_$target.log"
    ls -l "$build/findings/$target"
  fi
done
exit $failed
