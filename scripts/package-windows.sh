#!/usr/bin/env bash
# Makes the Windows release of a built windows preset: installs it into BUILD/stage, strips the
# programs and DLLs, signs both programs (when a certificate is set, see sign-windows.sh), and
# makes of that one folder
#   BUILD/zumbrela-VERSION-windows-x86_64.zip  the portable zip
#   BUILD/zumbrela-VERSION-setup.exe           the installer, which is also the program's update
#                                              (packaging/windows/zumbrela.nsi; signed with its
#                                              uninstaller when a certificate is set)
# and prints their paths, the zip first. Usage: package-windows.sh [BUILD]  (build/windows)
# ZUMBRELA_INSTALLER_VERSION gives the installer another version than the build's (the tests
# make an installer older than the installed program with it).
# Needs: cmake, binutils-mingw-w64 (strip), zip, nsis (makensis), osslsigncode when signing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/windows}" && pwd)
release=$build/packaging/release.txt
[ -f "$release" ] || { echo "package-windows: $release is missing: configure the windows preset" >&2; exit 1; }
version=$(sed -n 's/^version=//p' "$release")
publisher=$(sed -n 's/^publisher=//p' "$release")
installer_version=${ZUMBRELA_INSTALLER_VERSION:-$version}

stage=$build/stage
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
size() { du -sb "$stage" | cut -f1; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1000000 }'; }
before=$(size)
# Debug information and symbol tables are no use to a user and make up half the folder. All of
# the COFF symbol table goes: Windows' loader reads none of it (a DLL's exports and the base
# relocations are sections of their own, which stay), and --strip-unneeded kept 0.5 MB of it.
find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0 |
  xargs -0 x86_64-w64-mingw32-strip --strip-all
after=$(size)
echo "package-windows: unpacked $(mb "$before") MB before stripping, $(mb "$after") MB after" >&2

signing=
if [ -n "${ZUMBRELA_SIGN_CERT:-}" ]; then
  signing=1
  # makensis signs from a folder of its own: every file the signing reads is named in full.
  for setting in ZUMBRELA_SIGN_CERT ZUMBRELA_SIGN_KEY ZUMBRELA_SIGN_PASS_FILE ZUMBRELA_SIGN_CA; do
    [ -z "${!setting:-}" ] || export "$setting=$(realpath "${!setting}")"
  done
  "$root/scripts/sign-windows.sh" "$stage/zumbrela.exe" "$stage/zumbrela-batch.exe" >&2
fi

# ---- the zip: one top folder named as the zip
name=zumbrela-$version-windows-x86_64
zip=$build/$name.zip
rm -rf "$build/zip-root" "$zip"
mkdir -p "$build/zip-root"
cp -a "$stage" "$build/zip-root/$name"
(cd "$build/zip-root" && zip -q -r -X "$zip" "$name")
rm -rf "$build/zip-root"

# ---- the installer: every staged file, listed for the script's install, roll-back and
# uninstall steps; folders deepest first, for their removal.
files=$build/packaging/files.nsh
{
  echo '!macro ZumbrelaFiles STEP'
  (cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while IFS= read -r file; do
    dir=$(dirname "$file")
    [ "$dir" = . ] && dir= || dir="${dir//\//\\}\\"
    printf '  !insertmacro ${STEP} "%s" "%s" "%s"\n' "$dir" "$(basename "$file")" "$stage/$file"
  done
  echo '!macroend'
  echo '!macro ZumbrelaFolders'
  (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r) |
    while IFS= read -r dir; do
      printf '  RMDir "$INSTDIR\\%s"\n' "${dir//\//\\}"
    done
  echo '!macroend'
} >"$files"
setup=$build/zumbrela-$installer_version-setup.exe
rm -f "$setup"
defines=(-DVERSION="$installer_version" -DPUBLISHER="$publisher" -DSTAGE="$stage"
  -DFILES="$files" -DICON="$root/resources/installer.ico" -DRESOURCES="$root/resources"
  -DOUTFILE="$setup")
[ -z "$signing" ] || defines+=(-DSIGN="$root/scripts/sign-windows.sh")
makensis -V2 -INPUTCHARSET UTF8 "${defines[@]}" "$root/packaging/windows/zumbrela.nsi" >&2
echo "$zip"
echo "$setup"
