#!/usr/bin/env bash
# Inspects a Zumbrela Debian package as an installation would see it: unpacked into a scratch
# root, the files it installs and their modes, the menu entry, the software-centre record,
# the icons, the manual pages and the dependencies; zumbrela-batch run from there; and what
# desktop-file-validate, appstreamcli and lintian say (errors and lintian's warnings fail).
# Needs: the package's path (scripts/package-deb.sh prints it) and the checkers that
# scripts/install-deps.sh installs (dpkg-deb, file, man, desktop-file-validate, appstreamcli,
# lintian).
set -euo pipefail
deb=${1:?usage: scripts/check-package.sh build/package/zumbrela_VERSION_ARCH.deb}
id=example.zumbrela.Zumbrela
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "check-package: $*" >&2; failures=$((failures + 1)); }

dpkg-deb -x "$deb" "$root"

# ---- exactly these files, with these modes; nothing else (no test probe, no signing tool)
expected=(
  "755 usr/bin/zumbrela"
  "755 usr/bin/zumbrela-batch"
  "644 usr/share/applications/$id.desktop"
  "644 usr/share/metainfo/$id.metainfo.xml"
  "644 usr/share/man/man1/zumbrela.1.gz"
  "644 usr/share/man/man1/zumbrela-batch.1.gz"
  "644 usr/share/doc/zumbrela/copyright"
  "644 usr/share/doc/zumbrela/changelog.gz"
)
for size in 16 24 32 48 64 128 256; do
  expected+=("644 usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
actual=$(cd "$root" && find . -type f -printf '%m %P\n' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
  fail "files and modes differ from what the package should install:"
  diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi
odd_dirs=$(cd "$root" && find . -mindepth 1 -type d ! -perm 755 -printf '%m %P\n')
[ -z "$odd_dirs" ] || fail "folders not 755: $odd_dirs"
owners=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
[ -z "$owners" ] || fail "entries not owned by root: $owners"
for program in zumbrela zumbrela-batch; do
  file -b "$root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
for size in 16 24 32 48 64 128 256; do
  file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" |
    grep -q "PNG image data, $size x $size, 8-bit/color RGBA" || fail "icon $size is not ${size}x$size RGBA"
done

# ---- the menu entry
desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate found errors"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Name)" = "翠栎压图" ] || fail "menu entry name is '$(entry Name)'"
[ -n "$(entry GenericName)" ] && [ -n "$(entry Comment)" ] || fail "menu entry lacks a generic name or comment"
[ "$(entry Icon)" = "$id" ] || fail "menu entry icon is '$(entry Icon)'"
[ "$(entry StartupWMClass)" = zumbrela ] || fail "menu entry does not name the window class zumbrela"
[[ ";$(entry Categories)" == *";Graphics;"* ]] || fail "menu entry is not in Graphics"
# The program reads no command line, so an "Open with" on a picture would open an empty window.
[ -z "$(entry MimeType)" ] || fail "menu entry claims picture types its command cannot take"
grep -q '<mediatype>' "$root/usr/share/metainfo/$id.metainfo.xml" &&
  fail "metainfo claims picture types the program cannot open"
command=$(entry Exec)
[ -x "$root/usr/bin/${command%% *}" ] || fail "the entry's command '$command' is not in /usr/bin"

# ---- the software-centre record
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli found errors or warnings"
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "metainfo does not launch $id.desktop"
grep -q '<description>' "$metainfo" || fail "metainfo has no description"
grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo has no screenshot"

# ---- manual pages: well-formed, and zumbrela-batch's made from its --help
for page in zumbrela zumbrela-batch; do
  file=$root/usr/share/man/man1/$page.1.gz
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "manual page $page: $warnings"
done
zcat "$root/usr/share/man/man1/zumbrela-batch.1.gz" | grep -q -- '--quality' ||
  fail "zumbrela-batch's manual page does not hold its options"

# ---- the installed zumbrela-batch runs
help=$("$root/usr/bin/zumbrela-batch" --help) || fail "zumbrela-batch --help failed"
[[ "$help" == "Usage: zumbrela-batch "* ]] || fail "zumbrela-batch --help printed: $help"

# ---- dependencies: the linked libraries, Qt's translations, a font for the Chinese window
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6network6 libjpeg62-turbo libpng16-16 libssl3 \
              qt6-translations-l10n fonts-noto-cjk; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

# ---- lintian: errors and warnings fail, the rest is shown
lintian_out=$(lintian --fail-on error,warning --display-level '>=warning' "$deb" 2>&1) ||
  fail "lintian found errors or warnings"
lintian_out=$(grep -v 'running with root privileges' <<<"$lintian_out" || true)
[ -z "$lintian_out" ] || printf 'lintian:\n%s\n' "$lintian_out"

if [ "$failures" -ne 0 ]; then
  echo "check-package: $failures problem(s) in $deb" >&2
  exit 1
fi
echo "check-package: $deb is sound"
