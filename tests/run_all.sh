#!/usr/bin/env bash
# Builds and runs every test: an optimised build with warnings as errors,
# a build under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# Windows build, cross-built with mingw-w64, its unit tests and its
# programs run under Wine and compared with the Linux build's.
#
#   JOBS=N bash tests/run_all.sh    builds and tests with N jobs at a time
#                                   (default: as many as nproc says)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a number of jobs, 1 or more (it is \"$jobs\")." >&2
  exit 2
fi
export JOBS=$jobs

# The end-to-end tests of the Windows programs (Windows.*) run in the last
# step, under Wine; the Linux runs leave them out.
linux_only=(-E '^Windows\.')

cmake -S . -B build -DWARNINGS_AS_ERRORS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" "${linux_only[@]}"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DWARNINGS_AS_ERRORS=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" "${linux_only[@]}"

# The web page, driven in Chromium and Firefox and compared with the build above.
web_status=0
bash tests/web/run.sh build || web_status=$?
if [ "$web_status" -eq 77 ]; then
  # CI installs the tools, and never skips it.
  [ -z "${CI:-}" ] || exit 1
elif [ "$web_status" -ne 0 ]; then
  exit "$web_status"
fi

wine=$(command -v wine64 || command -v wine || ls /usr/lib/wine/wine64 2>/dev/null || true)
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || [ -z "$wine" ] ||
  [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
  echo "Skipped the Windows suite: it needs g++-mingw-w64-x86-64, wine64 and" \
    "googletest (.ci/install installs them)."
  # CI installs them, and never skips it.
  [ -z "${CI:-}" ] || exit 1
  exit 0
fi

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DWARNINGS_AS_ERRORS=ON
cmake --build build-windows -j "$jobs"
cmake --build build-windows --target package
# The zip carries MAPCUT, and the Tiled extension with a mapbake.exe of
# its own.
zip_files=$(cmake -E tar tf build-windows/chipcut-mapbake-mapview-1.0-windows.zip)
for file in mapcut.exe tiled/consolemap/main.js tiled/consolemap/mapbake.exe; do
  grep -qx "chipcut-mapbake-mapview-1.0-windows/$file" <<<"$zip_files" ||
    { echo "The Windows zip lacks $file"; exit 1; }
done

# One Wine prefix and one server for the whole suite. A Japanese locale
# gives Wine the ANSI code page 932, as a Japanese Windows has; without
# one installed, it is made here.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  mkdir -p build-windows/locale
  localedef -i ja_JP -f UTF-8 build-windows/locale/ja_JP.UTF-8
  export LOCPATH=$PWD/build-windows/locale
fi
export LC_ALL=ja_JP.UTF-8
WINEPREFIX=$(mktemp -d /tmp/wine-prefix-XXXXXX)
export WINEPREFIX WINEDEBUG=-all
# No crash debugger (a crash could end with status 0), no Mono or Gecko.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=;mshtml="
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wineserver" -p
"$wine" wineboot -i >/dev/null 2>&1 || true

# Wine, seldom and under load, fails to start a program at all: it ends
# at once, with no output. Such a test gets a second run; a real failure
# fails both.
ctest --test-dir build-windows --output-on-failure -j "$jobs" --repeat until-pass:2
WINDOWS_PROGRAMS=$PWD/build-windows WINE=$wine \
  ctest --test-dir build --output-on-failure -j "$jobs" -R '^Windows\.' \
  --repeat until-pass:2
