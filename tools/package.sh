#!/usr/bin/env bash
# Builds the Debian package as Debian builds its own: the programs alone (no tests), with the
# hardening flags of dpkg-buildflags (every hardening feature on), stripped, then cpack.
# The .deb is copied to OUT_DIR. Prints one line per step; a failed step shows its output.
# Usage: tools/package.sh BUILD_DIR OUT_DIR [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 out=$2 jobs=${3:-$(nproc)}
step=tools/step.sh
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
$step "$build/logs/configure.log" "Configuring $build (dpkg-buildflags: hardening=+all)" \
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  "-DCMAKE_STRIP=$PWD/tools/deb-strip.sh"
$step "$build/logs/build.log" "Building the programs in $build" cmake --build "$build" -j "$jobs"
rm -f "$build"/tranzyst_*.deb
$step "$build/logs/cpack.log" "Packing $build/tranzyst_*.deb" sh -c "cd '$build' && cpack -G DEB"
mkdir -p "$out"
rm -f "$out"/tranzyst_*.deb
cp "$build"/tranzyst_*.deb "$out"/
echo "Package: $(ls "$out"/tranzyst_*.deb)"
