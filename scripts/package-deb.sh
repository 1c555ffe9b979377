#!/usr/bin/env bash
# Makes the Debian package build/package/zumbrela_<version>_<arch>.deb with CPack and prints
# its path. The build is the release one (same build type), with Debian's hardening flags and
# without the in-app update, which the package manager does instead; tests and benchmarks are
# left out of it.
# Needs: what scripts/install-deps.sh installs (dpkg-dev among it); root, or sudo, when a package
# is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/package

# Debian's compiler and linker flags, with every hardening feature (bindnow included).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  -DZUMBRELA_BUILD_TESTS=OFF -DZUMBRELA_BUILD_BENCH=OFF -DZUMBRELA_IN_APP_UPDATE=OFF >/dev/null
cmake --build "$build" -j "${ZUMBRELA_JOBS:-$(nproc)}"
rm -f "$build"/zumbrela_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/zumbrela_*.deb
