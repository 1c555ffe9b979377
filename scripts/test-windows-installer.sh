#!/usr/bin/env bash
# The Windows installer end to end, under Wine, as a user meets it: builds version A and a newer
# version B of this tree (each with the update check pointed at a server on 127.0.0.1 and the
# test publisher pinned), packages and signs both with the test certificate; then, in a fresh
# Wine prefix that trusts the test CA, installs A quietly, starts it on a virtual display, lets
# it update itself through its own check to B (and first to B signed by another certificate and
# to an older installer, both refused), and uninstalls quietly. Screenshots of the installer's
# first page and of the running B go to build/windows/.
# Usage: test-windows-installer.sh "DEPS;QT"  (the prefixes scripts/test-windows.sh builds)
# Needs: the windows preset built in build/windows (its signed test fixtures), Wine, Xvfb,
# xdotool, ImageMagick's import, python3, nsis, osslsigncode, zip.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib-xvfb.sh
source scripts/lib-xvfb.sh
root=$(pwd)
prefixes=${1:?usage: scripts/test-windows-installer.sh \"DEPS;QT\"}
jobs=${ZUMBRELA_JOBS:-2}
fixtures=$root/build/windows/tests/updater_fixtures
keys=$fixtures/keys
work=$root/build/windows/e2e
shots=$root/build/windows
wine=/usr/lib/wine/wine64
caption=翠栎压图
for need in "$fixtures/ours.sha256" "$keys/ours.chain.pem" "$keys/other.chain.pem" "$fixtures/ca.der"; do
  [ -f "$need" ] || { echo "test-windows-installer: $need is missing: build the windows preset" >&2; exit 1; }
done
mkdir -p "$work/locale"
step() { echo "-- $*"; }
fail() {
  echo "test-windows-installer: $*" >&2
  exit 1
}

# ---- A and B: one tree, two release moments a day apart, so B's version is the higher.
epoch_a=${SOURCE_DATE_EPOCH:-$(date +%s)}
epoch_b=$((epoch_a + 86400))
epoch_old=$((epoch_a - 86400))
version_of_epoch() {
  local days=$((($1 - 946684800) / 86400)) half=$(((($1 - 946684800) % 86400) / 2))
  echo "1.0.$days.$half"
}
version_a=$(version_of_epoch "$epoch_a")
version_b=$(version_of_epoch "$epoch_b")
version_old=$(version_of_epoch "$epoch_old")
# A free port for the update server, fixed into A's build as its check address.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
check=http://127.0.0.1:$port/latest.txt

sign_with() {  # sign_with ours|other FILE...
  local who=$1
  shift
  ZUMBRELA_SIGN_CERT=$keys/$who.chain.pem ZUMBRELA_SIGN_KEY=$keys/$who.key \
    ZUMBRELA_SIGN_CA=$keys/ca.pem "$root/scripts/sign-windows.sh" "$@" >/dev/null
}

build_release() {  # build_release NAME EPOCH: prints the installer's path
  # Beside build/windows, at its depth: the compiler cache then knows most of the objects.
  local build=$root/build/windows-$1
  SOURCE_DATE_EPOCH=$2 cmake --preset windows -B "$build" -DCMAKE_PREFIX_PATH="$prefixes" \
    -DCMAKE_FIND_ROOT_PATH="$prefixes" -DZUMBRELA_BUILD_TESTS=OFF \
    -DZUMBRELA_UPDATE_CHECK_ADDRESS="$check" \
    -DZUMBRELA_UPDATER_PUBLISHER_SHA256="$(cat "$fixtures/ours.sha256")" >/dev/null
  nice -n 10 cmake --build "$build" -j "$jobs" --target zumbrela zumbrela-batch >/dev/null
  ZUMBRELA_SIGN_CERT=$keys/ours.chain.pem ZUMBRELA_SIGN_KEY=$keys/ours.key \
    ZUMBRELA_SIGN_CA=$keys/ca.pem "$root/scripts/package-windows.sh" "$build" | tail -1
  # What the installer holds, kept aside: the stage is remade by the next packaging.
  rm -rf "$work/stage-$1"
  cp -a "$build/stage" "$work/stage-$1"
}
step "building A ($version_a) and B ($version_b)"
setup_a=$(build_release a "$epoch_a")
setup_b=$(build_release b "$epoch_b")
[ "$(basename "$setup_a")" = "zumbrela-$version_a-setup.exe" ] || fail "A's installer is $setup_a"
[ "$(basename "$setup_b")" = "zumbrela-$version_b-setup.exe" ] || fail "B's installer is $setup_b"
# B as another publisher would sign it, and an installer older than A (A's files).
setup_other=$work/other-$version_b-setup.exe
cp "$setup_b" "$setup_other"
sign_with other "$setup_other"
setup_old=$(ZUMBRELA_INSTALLER_VERSION=$version_old ZUMBRELA_SIGN_CERT=$keys/ours.chain.pem \
  ZUMBRELA_SIGN_KEY=$keys/ours.key ZUMBRELA_SIGN_CA=$keys/ca.pem \
  scripts/package-windows.sh "$root/build/windows-a" | tail -1)
for file in "$setup_a" "$setup_b" "$setup_old" "$work/stage-a/zumbrela.exe" \
  "$work/stage-b/zumbrela-batch.exe"; do
  osslsigncode verify -CAfile "$keys/ca.pem" -in "$file" >/dev/null 2>&1 ||
    fail "$file does not carry a verifiable signature"
done

file_version() { "$root/scripts/windows-file-version.sh" "$1"; }

# ---- a fresh prefix that trusts the test CA, a display, and the update server
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
unset WINEPATH
rm -rf "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1 || true
x86_64-w64-mingw32-g++-posix -municode -static -O1 -o "$work/trust_test_ca_win.exe" \
  tests/update/fixtures/trust_test_ca_win.cpp -lcrypt32
for helper in hold_file_win answer_message_box_win; do
  x86_64-w64-mingw32-g++-posix -municode -static -O1 -o "$work/$helper.exe" \
    "tests/update/fixtures/$helper.cpp"
done
"$wine" "$work/trust_test_ca_win.exe" "$fixtures/ca.der" || fail "the test CA could not be trusted"

server='' program='' holder=''
cleanup() {
  for pid in $program $holder $server; do kill "$pid" 2>/dev/null || true; done
  # The prefix is this script's own: whatever still runs in it (B, an installer) ends with it.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  stop_xvfb
}
trap cleanup EXIT
start_xvfb "$work" || fail "no virtual display"

www=$work/www
rm -rf "$www"
mkdir -p "$www"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$www" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 1 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
  sleep 0.1
done

wait_for_window() {  # wait_for_window NAME SECONDS: prints the window's id
  local name=$1 found=
  for _ in $(seq 1 $(($2 * 2))); do
    found=$(xdotool search --name "$name" 2>/dev/null | head -1 || true)
    [ -n "$found" ] && break
    sleep 0.5
  done
  echo "$found"
}
shot() { sleep 1; import -window root "$1"; }

home=$WINEPREFIX/drive_c/users/$(whoami)
installed=$home/AppData/Local/Programs/Zumbrela
shortcut="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$caption.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zumbrela'
entry() {  # the uninstall entry as text, empty when there is none
  rm -f "$work/entry.reg"
  "$wine" reg export "$key" "$work/entry.reg" >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$work/entry.reg" | tr -d '\r'
}

# ---- the installer's first page, as a user who double-clicks it sees it
step "the installer's first page"
# A Chinese system's user sees the Simplified Chinese pages (the language follows the system's,
# which Wine takes from the host's locale; it is made here, so the machine needs none).
localedef -i zh_CN -f UTF-8 "$work/locale/zh_CN.UTF-8" 2>/dev/null ||
  [ -d "$work/locale/zh_CN.UTF-8" ] || fail "the zh_CN.UTF-8 locale could not be made"
LOCPATH=$work/locale LANG=zh_CN.UTF-8 "$wine" "$setup_a" >/dev/null 2>&1 &
program=$!
page=$(wait_for_window "$caption 安装" 120)
[ -n "$page" ] || fail "A's installer showed no window"
shot "$shots/installer-first-page.png"
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
program=
sleep 1
[ ! -e "$installed" ] || fail "the installer left files behind after it was stopped on its first page"

# ---- A, installed quietly for the current user
step "installing A quietly"
"$wine" "$setup_a" /S /CURRENTUSER || fail "A's quiet install ended with status $?"
for file in $(cd "$work/stage-a" && find . -type f | sed 's|^\./||'); do
  cmp -s "$work/stage-a/$file" "$installed/$file" || fail "A's $file is not installed as built"
done
[ -f "$installed/uninstall.exe" ] || fail "no uninstaller"
[ -f "$shortcut" ] || fail "no Start-menu entry $caption"
record=$(entry)
for want in "\"DisplayName\"=\"$caption\"" "\"DisplayVersion\"=\"$version_a\"" \
  "\"Publisher\"=\"$caption\"" '"DisplayIcon"=' '"EstimatedSize"=dword:' \
  '"QuietUninstallString"="\"C:\\users\\'; do
  grep -qF -- "$want" <<<"$record" || fail "the uninstall entry lacks $want: $record"
done
grep -qF 'uninstall.exe\" /S"' <<<"$record" || fail "no quiet uninstall string: $record"
[ "$(file_version "$installed/zumbrela.exe")" = "$version_a" ] || fail "the installed program is not A"

# The user's setting, in the form the program writes it (UTF-16 with its mark, as on Windows
# the program keeps a config.ini it makes): it must come through the update and the uninstall.
printf '\xff\xfe' >"$installed/config.ini"
printf '[cfg]\r\noutputdir=C:\\图片 输出\r\n' | iconv -f UTF-8 -t UTF-16LE >>"$installed/config.ini"
cp "$installed/config.ini" "$work/config.ini.before"
# The folder exists, so the program shows it as the remembered output folder.
mkdir -p "$WINEPREFIX/drive_c/图片 输出"

answer() {  # answer INSTALLER: the check's answer offers B at that installer's address
  cp "$1" "$www/$(basename "$1")"
  printf 'version=%s\nmode=1\nurl=http://127.0.0.1:%s/%s\n' "$version_b" "$port" \
    "$(basename "$1")" >"$www/latest.txt"
}
start_installed() {
  # In Simplified Chinese, as the installer's pages: the window follows Wine's language, and the
  # boxes are answered by their Chinese captions. The installer it starts, and B, inherit it.
  (cd "$work" && LOCPATH=$work/locale LANG=zh_CN.UTF-8 exec "$wine" "$installed/zumbrela.exe" \
    >"$work/program.log" 2>&1) &
  program=$!
  [ -n "$(wait_for_window "^$caption\$" 120)" ] || fail "the installed program showed no window"
}
say_yes() {  # answers the program's question "提示" with its default button, Yes
  local box
  box=$(wait_for_window '^提示$' 120)
  [ -n "$box" ] || fail "the program asked nothing about the update"
  # Keys typed (XTEST) reach the focused window; Wine does not take keys sent to a window.
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  sleep 0.5
  xdotool key Return
}
running() { kill -0 "$program" 2>/dev/null; }

# ---- refused updates: another publisher's B, and an installer older than A
for refused in "$setup_other" "$setup_old"; do
  step "refusing $(basename "$refused")"
  answer "$refused"
  start_installed
  say_yes
  error=$(wait_for_window '^错误$' 90)
  [ -n "$error" ] || fail "$(basename "$refused"): no error box"
  sleep 2
  running || fail "$(basename "$refused"): the program ended"
  [ "$(file_version "$installed/zumbrela.exe")" = "$version_a" ] ||
    fail "$(basename "$refused") replaced A"
  grep -qF "\"DisplayVersion\"=\"$version_a\"" <<<"$(entry)" || fail "the entry changed"
  kill "$program"
  wait "$program" 2>/dev/null || true
  program=
  sleep 2
done

# ---- an update that cannot replace one of A's files: A comes through whole and still works
# zumbrela-batch.exe, held open without sharing (as a scanner may hold it), is the last file but
# one: every file before it has been set aside when its turn fails, and all must come back.
# zumbrela.exe, after it, is never reached; a set-aside copy of it left by an update that was
# cut off must not be taken for one of this update's and put back over it.
held=zumbrela-batch.exe
step "an update to B that cannot replace $held"
cp "$installed/uninstall.exe" "$work/uninstall.exe.before"
printf 'left by an update that was cut off\n' >"$installed/zumbrela.exe.zumbrela-old"
entry_before=$(entry)
"$wine" "$work/hold_file_win.exe" "$installed/$held" >"$work/hold.log" 2>&1 &
holder=$!
for _ in $(seq 1 60); do
  grep -q "^held" "$work/hold.log" && break
  kill -0 "$holder" 2>/dev/null || break
  sleep 0.5
done
grep -q "^held" "$work/hold.log" || fail "$held could not be held: $(cat "$work/hold.log")"
# Started as the program starts a downloaded update: under its name, from where the program
# keeps it, without arguments, in the program's language.
cp "$setup_b" "$installed/zumbrelaupdate.exe"
(cd "$work" && LOCPATH=$work/locale LANG=zh_CN.UTF-8 exec "$wine" "$installed/zumbrelaupdate.exe" \
  >"$work/update.log" 2>&1) &
program=$!
why=
for _ in $(seq 1 120); do
  why=$("$wine" "$work/answer_message_box_win.exe" 2>/dev/null) && break
  kill -0 "$program" 2>/dev/null || break
  sleep 1
done
[ -n "$why" ] || fail "the failed update said nothing"
status=0
wait "$program" || status=$?
program=
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
[ "$status" -eq 5 ] || fail "the failed update ended with status $status, not 5 (a file not replaced)"
for want in 无法替换 "$held" 原来的版本已恢复; do
  grep -qF -- "$want" <<<"$why" || fail "the failed update's text lacks $want: $why"
done
for file in $(cd "$work/stage-a" && find . -type f | sed 's|^\./||'); do
  cmp -s "$work/stage-a/$file" "$installed/$file" || fail "after the failed update $file is not A's"
done
cmp -s "$work/uninstall.exe.before" "$installed/uninstall.exe" || fail "A's uninstaller was replaced"
find "$installed" -name '*.zumbrela-old' | grep -q . && fail "set-aside files were left behind"
[ "$(entry)" = "$entry_before" ] || fail "the failed update changed the uninstall entry: $(entry)"
cmp -s "$work/config.ini.before" "$installed/config.ini" || fail "config.ini changed in the failed update"
start_installed
sleep 2
running || fail "A did not keep running after the failed update"
[ "$(file_version "$installed/zumbrela.exe")" = "$version_a" ] || fail "the program that started is not A"
kill "$program"
wait "$program" 2>/dev/null || true
program=
sleep 2
echo "the failed update said: $why"

# ---- A updates itself to B
step "updating A to B through A's own check"
answer "$setup_b"
start_installed
say_yes
# A downloads, checks, starts the installer and ends; the installer waits, replaces, starts B.
wait "$program" 2>/dev/null || true
program=
for _ in $(seq 1 120); do
  [ "$(file_version "$installed/zumbrela.exe" 2>/dev/null)" = "$version_b" ] &&
    grep -qF "\"DisplayVersion\"=\"$version_b\"" <<<"$(entry)" && break
  sleep 1
done
[ "$(file_version "$installed/zumbrela.exe")" = "$version_b" ] || fail "A was not replaced by B"
for file in $(cd "$work/stage-b" && find . -type f | sed 's|^\./||'); do
  cmp -s "$work/stage-b/$file" "$installed/$file" || fail "B's $file is not installed as built"
done
find "$installed" -name '*.zumbrela-old' | grep -q . && fail "set-aside files were left behind"
b_window=$(wait_for_window "^$caption\$" 90)
[ -n "$b_window" ] || fail "the installer did not start B"
shot "$shots/updated-b-running.png"
cmp -s "$work/config.ini.before" "$installed/config.ini" || fail "config.ini changed in the update"
/usr/lib/wine/wineserver -k 2>/dev/null || true
sleep 2

# ---- uninstalled quietly: the files and the entry go, the settings stay
step "uninstalling quietly"
"$wine" "$installed/uninstall.exe" /S || fail "the quiet uninstall ended with status $?"
# The uninstaller runs on from a copy of itself in the temporary folder.
for _ in $(seq 1 60); do
  [ ! -e "$installed/uninstall.exe" ] && [ -z "$(entry)" ] && break
  sleep 1
done
[ -z "$(entry)" ] || fail "the uninstall entry is still there"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
left=$(cd "$installed" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$left" = "config.ini " ] || fail "the uninstall left more or less than config.ini: $left"
cmp -s "$work/config.ini.before" "$installed/config.ini" || fail "config.ini changed in the uninstall"

echo "test-windows-installer: A $version_a installed, refused two bad updates, came through" \
  "an update that could not replace a file, updated itself to B $version_b, and was" \
  "uninstalled; screenshots: $shots/installer-first-page.png, $shots/updated-b-running.png"
