#!/usr/bin/env bash
# The road from a tile sheet to the console's files, and back to a picture
# of what the console shows, on the samples:
#   road.sh CHIPCUT MAPBAKE MAPVIEW SAMPLES_DIR WORK_DIR
# The programs print in the terminal's language and character set.
set -euo pipefail
chipcut=$1 mapbake=$2 mapview=$3 samples=$4 work=$5

rm -rf "$work"
mkdir -p "$work"
# field.rme is the map already drawn with the sheet's chips: CHIPCUT keeps
# it, as it keeps every map a user has drawn.
cp "$samples/field.bmp" "$samples/field.rme" "$work/"
cd "$work"

echo "\$ chipcut field.bmp"
"$chipcut" field.bmp
echo
echo "\$ mapbake field.rme"
"$mapbake" field.rme
echo
echo "\$ mapview field.d"
"$mapview" field.d
echo
echo "Files in $work:"
ls -l . field.BM_
