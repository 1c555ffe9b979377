#!/usr/bin/env bash
# The Windows stage: installs what is missing, builds the libraries and Qt (once; it is cached
# outside the tree, or unpacked from a prebuilt cache with its key) for 64-bit Windows, builds the
# program into build/windows, runs every test program under ctest through Wine, checks that
# zumbrela-batch.exe writes the same files as the Linux zumbrela-batch, and makes the zip and
# starts the window from it on a virtual display.
# Needs: Debian with the packages of scripts/install-windows-deps.sh (MinGW-w64, Wine, Xvfb,
# xdotool, nsis, osslsigncode), and network access to Debian's source archive the first time.
# ZUMBRELA_WINDOWS_GUI=0 leaves Qt and the window out, for a quick look at the imaging core; it
# is not a test run, and it is refused when CI is set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${ZUMBRELA_JOBS:-2}
gui=${ZUMBRELA_WINDOWS_GUI:-1}
if [ "$gui" != 1 ] && [ -n "${CI:-}" ] && [ "${CI}" != false ]; then
  echo "test-windows.sh: ZUMBRELA_WINDOWS_GUI=$gui is refused under CI: it drops the window's" \
    "tests, the zip and the installer" >&2
  exit 1
fi
scripts/install-windows-deps.sh
started=$(date +%s)
stamp() { echo "== $1 ($(($(date +%s) - started)) s)"; }

stamp "the Wine start wrapper"
bash scripts/test-windows-emulator.sh

stamp "libraries for Windows"
deps=$(nice -n 10 scripts/build-windows-libs.sh build/windows-deps | tail -1)
prefixes=$deps
if [ "$gui" = 1 ]; then
  stamp "Qt for Windows"
  qt=$(nice -n 10 scripts/build-windows-qt.sh | tail -1)
  prefixes="$deps;$qt"
fi

stamp "Windows build"
cmake --preset windows -DCMAKE_PREFIX_PATH="$prefixes" -DCMAKE_FIND_ROOT_PATH="$prefixes" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/windows-test-emulator.sh" \
  -DZUMBRELA_BUILD_GUI="$([ "$gui" = 1 ] && echo ON || echo OFF)" >/dev/null
nice -n 10 cmake --build --preset windows -j "$jobs"

# Wine: its own prefix in the build folder, quiet, no Mono or Gecko installers, the MinGW
# runtime (and Qt) on the DLL path, names passed as UTF-8.
export WINEPREFIX=$root/build/windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The MinGW runtime's folders are asked of the compiler that built the programs.
runtime=$(dirname "$(realpath "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")")
pthread=$(dirname "$(realpath "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")")
export WINEPATH="$runtime;$pthread${qt:+;$qt/bin}"
export LANG=C.UTF-8
stamp "Wine prefix"
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true

stamp "Windows tests under Wine"
# Every start goes through scripts/windows-test-emulator.sh, which starts a program again only
# when Wine lost its server before the program printed anything; any other failure fails.
ctest --preset windows -j "$jobs"

stamp "zumbrela-batch.exe against the Linux zumbrela-batch"
if [ ! -x build/release/cli/zumbrela-batch ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target zumbrela-batch
fi
scripts/windows-crosscheck.sh "$root/build/release/cli/zumbrela-batch" \
  "$root/build/windows/cli/zumbrela-batch.exe" "$root/build/windows/crosscheck"
if [ "$gui" = 1 ]; then
  # CI signs with the test publisher's certificate, under the test CA that only the tests' own
  # Wine prefixes trust; a release signs with the publisher's (docs/updates.md).
  stamp "the Windows zip and installer, stripped and signed"
  keys=build/windows/tests/updater_fixtures/keys
  made=$(ZUMBRELA_SIGN_CERT=$keys/ours.chain.pem ZUMBRELA_SIGN_KEY=$keys/ours.key \
    ZUMBRELA_SIGN_CA=$keys/ca.pem scripts/package-windows.sh build/windows)
  zip=$(sed -n 1p <<<"$made")
  setup=$(sed -n 2p <<<"$made")
  scripts/check-windows-zip.sh "$zip" build/windows/zip-start.png

  stamp "the window under Wine beside the Linux window"
  [ -x build/release/src/zumbrela ] ||
    { cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" --target zumbrela; }
  scripts/compare-windows-window.sh build/release/src/zumbrela build/windows/stage \
    build/windows/window-linux-vs-wine.png

  stamp "one version in every artifact"
  version=$(sed -n 's/^version=//p' build/windows/packaging/release.txt)
  for file in build/windows/stage/zumbrela.exe build/windows/stage/zumbrela-batch.exe "$setup"; do
    [ "$(scripts/windows-file-version.sh "$file")" = "$version" ] ||
      { echo "test-windows.sh: $file does not carry version $version" >&2; exit 1; }
  done
  [ "$(basename "$zip")" = "zumbrela-$version-windows-x86_64.zip" ] &&
    [ "$(basename "$setup")" = "zumbrela-$version-setup.exe" ] ||
    { echo "test-windows.sh: $zip and $setup are not named for version $version" >&2; exit 1; }
  # A release moment (SOURCE_DATE_EPOCH, which scripts/test.sh sets for the whole run) makes
  # the Debian package of the same run carry the same version.
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    debs=(build/package/zumbrela_*.deb)
    [ -f "${debs[0]}" ] || { echo "test-windows.sh: no .deb to compare the version with" >&2; exit 1; }
    for deb in "${debs[@]}"; do
      [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
        { echo "test-windows.sh: $deb is not version $version" >&2; exit 1; }
    done
  fi
  echo "zip, installer, both programs${SOURCE_DATE_EPOCH:+ and the .deb}: version $version"

  stamp "the installer end to end: install, update through the program, uninstall"
  bash scripts/test-windows-installer.sh "$prefixes"
fi
stamp "Windows stage done"
