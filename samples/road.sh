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
# field.tsx and field.tmx are the same map drawn in Tiled.
cp "$samples/field.bmp" "$samples/field.rme" "$samples/field.tsx" \
  "$samples/field.tmx" "$work/"
cd "$work"

echo "\$ chipcut field.bmp"
"$chipcut" field.bmp
echo
echo "\$ mapbake field.rme"
"$mapbake" field.rme
echo
cp field.d field.rme.d
echo
echo "\$ mapbake field.tmx"
"$mapbake" field.tmx
if cmp -s field.d field.rme.d; then
  echo "(field.d from field.tmx is byte for byte field.d from field.rme)"
else
  echo "field.d from field.tmx differs from field.d from field.rme" >&2
  exit 1
fi
rm field.rme.d
echo
echo "\$ mapview field.d"
"$mapview" field.d
echo
# The same sheet saved as an indexed PNG, converted in a directory of its
# own: the console's files and the previews are the bitmap's, byte for
# byte.
mkdir png
cp "$samples/field.png" png/
echo "\$ cd png && chipcut field.png"
(cd png && "$chipcut" field.png)
for file in paldata.d chrdata.d field.BM_/*.bmp; do
  cmp "$file" "png/$file"
done
echo "png/: paldata.d, chrdata.d and field.BM_/*.bmp equal those from field.bmp"
echo
echo "Files in $work:"
ls -l . field.BM_
