#!/usr/bin/env bash
# The road from a tile sheet to the console's files, and back to a picture
# of what the console shows, on the samples; then the same map drawn as
# one picture, through MAPCUT:
#   road.sh CHIPCUT MAPBAKE MAPVIEW MAPCUT SAMPLES_DIR WORK_DIR
# The programs print in the terminal's language and character set.
set -euo pipefail
chipcut=$1 mapbake=$2 mapview=$3 mapcut=$4 samples=$5 work=$6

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
# The third way in: the whole map drawn as one picture, cut by MAPCUT
# into its chips and its map, in a directory of its own.
mkdir picture
cp "$samples/field-map.bmp" picture/
echo "\$ cd picture && mapcut field-map.bmp"
(cd picture && "$mapcut" field-map.bmp)
cp picture/field-map.d picture/field-map.d.mapcut
for map in field-map.tmx field-map.rme; do
  (cd picture && "$mapbake" "$map" >/dev/null)
  cmp picture/field-map.d picture/field-map.d.mapcut
done
rm picture/field-map.d.mapcut
echo "picture/: mapbake field-map.tmx and field-map.rme write MAPCUT's field-map.d"
(cd picture && "$mapview" field-map.d >/dev/null)
cmp picture/field-map.d.png field.d.png
echo "picture/: MAPVIEW draws field-map.d as it draws field.d"
echo
echo "Files in $work:"
ls -l . field.BM_ picture
