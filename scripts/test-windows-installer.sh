#!/usr/bin/env bash
# The Windows installer end to end, under Wine, as a user meets it: builds version A and a newer
# version B of this tree (each with the update check pointed at a server on 127.0.0.1 and the
# test publisher pinned), packages and signs both with the test certificate; then, in a fresh
# Wine prefix that trusts the test CA, shows the installer's pages in English, Simplified and
# Traditional Chinese; installs A for all users by clicking through the pages, lets it update
# itself to B (its updater started with the consent verb) and uninstalls it; installs A quietly
# for the user, refuses B signed by another certificate and an older installer, comes through
# an update that cannot replace a file over the leftovers of one that was cut off, updates to B
# through A's own check, and uninstalls quietly. Screenshots go to build/windows/installer-*.png.
# Usage: test-windows-installer.sh "DEPS;QT"  (the prefixes scripts/test-windows.sh builds)
# Needs: the windows preset built in build/windows (its signed test fixtures), Wine, Xvfb,
# xdotool, ImageMagick's import, python3, nsis, osslsigncode, zip.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib-xvfb.sh
source scripts/lib-xvfb.sh
# shellcheck source=scripts/lib-wait.sh
source scripts/lib-wait.sh
root=$(pwd)
prefixes=${1:?usage: scripts/test-windows-installer.sh \"DEPS;QT\"}
jobs=${ZUMBRELA_JOBS:-2}
fixtures=$root/build/windows/tests/updater_fixtures
keys=$fixtures/keys
work=$root/build/windows/e2e
shots=$root/build/windows
wine=/usr/lib/wine/wine64
caption=翠栎压图
publisher="Zumbrela Test Publisher"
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
# The update server, started before A is built: A's check address names its port, which the
# server holds from its start on. (A port found free here and bound only after the builds could
# be taken meanwhile, and A would then ask whatever took it.)
www=$work/www
rm -rf "$www"
mkdir -p "$www"
server='' program='' holder=''
trap 'kill "$server" 2>/dev/null || true' EXIT
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$www" >"$work/server.log" 2>&1 &
server=$!
port=
wait_until 'port=$(sed -n "s/^Serving HTTP on .* port \([0-9][0-9]*\) .*/\1/p" "$work/server.log")
  [ -n "$port" ]' 10 || fail "the update server did not start: $(cat "$work/server.log")"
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
    -DZUMBRELA_UPDATER_PUBLISHER_SHA256="$(cat "$fixtures/ours.sha256")" \
    -DZUMBRELA_PUBLISHER="$publisher" >/dev/null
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

cleanup() {
  for pid in $program $holder $server; do kill "$pid" 2>/dev/null || true; done
  # The prefix is this script's own: whatever still runs in it (B, an installer) ends with it.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  stop_xvfb
}
trap cleanup EXIT
start_xvfb "$work" || fail "no virtual display"

# Wine takes the programs' language from the host's locale; the three are made here, so that
# the machine needs none of them.
for locale in en_US zh_CN zh_TW; do
  localedef -i "$locale" -f UTF-8 "$work/locale/$locale.UTF-8" 2>/dev/null ||
    [ -d "$work/locale/$locale.UTF-8" ] || fail "the $locale.UTF-8 locale could not be made"
done
in_language() {  # in_language LOCALE COMMAND...: runs COMMAND with Wine in that language
  local locale=$1
  shift
  LOCPATH=$work/locale LANG=$locale.UTF-8 "$@"
}

wait_for_window() {  # wait_for_window PATTERN SECONDS: prints the window's id, empty if none came
  local pattern=$1 found=
  wait_until 'found=$(window_named "$pattern"); [ -n "$found" ]' "$2" || true
  echo "$found"
}
window_gone() { [ -z "$(window_named "$1")" ]; }
gone() { ! kill -0 "$1" 2>/dev/null; }
press() {  # press WINDOW KEY: keys typed (XTEST) reach the focused window; Wine takes no others
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool key "$2"
}
stop_program() {  # ends what $program started, and waits until its process has gone
  [ -n "$program" ] || return 0
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  program=
}
files_of() {  # files_of STAGE: the stage's files, NUL-separated, relative to it
  (cd "$1" && find . -type f -printf '%P\0')
}
installed_as_built() {  # installed_as_built STAGE FOLDER WHAT: every staged file is in FOLDER as built
  local file
  while IFS= read -r -d '' file; do
    cmp -s "$1/$file" "$2/$file" || fail "$3: $file is not as built"
  done < <(files_of "$1")
}
file_version() { "$root/scripts/windows-file-version.sh" "$1"; }

home=$WINEPREFIX/drive_c/users/$(whoami)
user_settings=$home/AppData/Local/zumbrela
installed=$home/AppData/Local/Programs/Zumbrela
machine_installed=$WINEPREFIX/drive_c/Program\ Files/Zumbrela
user_menu="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
machine_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
user_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zumbrela'
machine_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zumbrela'
entry() {  # entry [KEY]: the uninstall entry as text, empty when there is none
  rm -f "$work/entry.reg"
  "$wine" reg export "${1:-$user_key}" "$work/entry.reg" >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$work/entry.reg" | tr -d '\r'
}
has_entry() {  # has_entry KEY WANT...: the entry holds every WANT
  local record want
  record=$(entry "$1")
  shift
  for want in "$@"; do
    grep -qF -- "$want" <<<"$record" || fail "the uninstall entry lacks $want: $record"
  done
}

# ---- the pages, as a user who double-clicks the installer sees them in each language
declare -A setup_caption=([en_US]="Zumbrela Setup" [zh_CN]="翠栎压图 安装" [zh_TW]="翠櫟壓圖 安裝")
for locale in en_US zh_CN zh_TW; do
  step "the installer's pages in $locale"
  (cd "$work" && in_language "$locale" exec "$wine" "$setup_a" >/dev/null 2>&1) &
  program=$!
  page=$(wait_for_window "^${setup_caption[$locale]}\$" 120)
  [ -n "$page" ] || fail "A's installer showed no window named ${setup_caption[$locale]}"
  welcome=$(shot_settled root "$shots/installer-$locale-1-welcome.png") || fail "no welcome page"
  press "$page" Return
  shot_settled root "$shots/installer-$locale-2-folder.png" "$welcome" >/dev/null ||
    fail "Next did not lead to the folder page"
  stop_program
  # What the Wine process started lives on in the prefix's server until that ends too.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  wait_until 'window_gone "^${setup_caption[$locale]}\$"' 30 || fail "the stopped installer's window stayed"
  [ ! -e "$installed" ] && [ ! -e "$machine_installed" ] ||
    fail "the installer left files behind after it was stopped on its second page"
done

# ---- A for all users, clicked through in English, updated to B with the consent verb
# Wine's user is an administrator, so the pages offer Program Files, for all users.
step "installing A for all users through its pages"
(cd "$work" && in_language en_US exec "$wine" "$setup_a" >/dev/null 2>&1) &
program=$!
page=$(wait_for_window "^Zumbrela Setup\$" 120)
[ -n "$page" ] || fail "A's installer showed no window"
welcome=$(shot_settled root "$work/welcome.png") || fail "no welcome page"
press "$page" Return
folder_page=$(shot_settled root "$work/folder.png" "$welcome") || fail "no folder page"
press "$page" Return
# Installed, the pages go on to the finish page by themselves.
wait_until '[ -f "$machine_installed/uninstall.exe" ]' 120 || fail "A was not installed for all users"
shot_settled root "$shots/installer-en_US-3-finish.png" "$folder_page" >/dev/null || fail "no finish page"
# The finish page's box "Run Zumbrela" is ticked: Finish starts the program.
press "$page" Return
wait_until 'gone "$program"' 60 || fail "the installer did not end on Finish"
program=
[ -n "$(wait_for_window '^Zumbrela$' 120)" ] || fail "Finish did not start Zumbrela"
/usr/lib/wine/wineserver -k 2>/dev/null || true
installed_as_built "$work/stage-a" "$machine_installed" "A for all users"
[ "$(tr -d '\r\n' <"$machine_installed/zumbrela.installed")" = all-users ] ||
  fail "the all-users installation is not marked as such"
[ -f "$machine_menu/Zumbrela.lnk" ] || fail "no all-users Start-menu entry Zumbrela"
has_entry "$machine_key" '"DisplayName"="Zumbrela"' "\"DisplayVersion\"=\"$version_a\"" \
  "\"Publisher\"=\"$publisher\""
[ -z "$(entry "$user_key")" ] || fail "the all-users installation wrote the user's uninstall entry"

answer() {  # answer INSTALLER: the check's answer offers B at that installer's address
  cp "$1" "$www/$(basename "$1")"
  printf 'version=%s\nmode=1\nurl=http://127.0.0.1:%s/%s\n' "$version_b" "$port" \
    "$(basename "$1")" >"$www/latest.txt"
}
start_installed() {  # start_installed FOLDER
  # In Simplified Chinese: the boxes are answered by their Chinese captions. The installer it
  # starts, and B, inherit the language.
  (cd "$work" && in_language zh_CN exec "$wine" "$1/zumbrela.exe" >"$work/program.log" 2>&1) &
  program=$!
  [ -n "$(wait_for_window "^$caption\$" 120)" ] || fail "the installed program showed no window"
}
say_yes() {  # answers the program's question "提示" with its default button, Yes
  local box
  box=$(wait_for_window '^提示$' 120)
  [ -n "$box" ] || fail "the program asked nothing about the update"
  press "$box" Return
}
running() { kill -0 "$program" 2>/dev/null; }
updated_to_b() {  # updated_to_b FOLDER KEY
  [ "$(file_version "$1/zumbrela.exe" 2>/dev/null)" = "$version_b" ] &&
    grep -qF "\"DisplayVersion\"=\"$version_b\"" <<<"$(entry "$2")"
}
update_to_b() {  # update_to_b FOLDER KEY WHAT: A in FOLDER takes B through its own check
  local folder=$1 key=$2
  answer "$setup_b"
  start_installed "$folder"
  say_yes
  # A downloads the update into the user's settings folder (an installed copy keeps nothing of
  # the user's beside itself), checks it, starts it with the consent verb and ends; Wine has no
  # consent prompt and starts it at once, as a user who consents would. The installer waits for
  # A to end, replaces it and starts B.
  wait "$program" 2>/dev/null || true
  program=
  wait_until 'updated_to_b "$folder" "$key"' 120 || fail "$3 was not replaced by B"
  installed_as_built "$work/stage-b" "$folder" "B over $3"
}
named_in_update_language() {  # named_in_update_language MENU: B's entry under its caption alone
  [ -f "$1/$caption.lnk" ] && [ ! -e "$1/Zumbrela.lnk" ] ||
    fail "the Start-menu entry is not named in the update's language alone"
}
uninstall_quietly() {  # uninstall_quietly FOLDER KEY MENU WHAT: files, entry and menu entry go
  local folder=$1 key=$2
  "$wine" "$folder/uninstall.exe" /S || fail "$4: the quiet uninstall ended with status $?"
  # The uninstaller runs on from a copy of itself in the temporary folder.
  wait_until '[ ! -e "$folder" ] && [ -z "$(entry "$key")" ]' 60 ||
    fail "$4: the uninstall left $(ls -A "$folder" 2>&1 | tr '\n' ' ')"
  [ ! -e "$3/$caption.lnk" ] || fail "$4: the Start-menu entry is still there"
}

step "updating the all-users A to B through A's own check"
update_to_b "$machine_installed" "$machine_key" "the all-users A"
[ -n "$(wait_for_window "^$caption\$" 90)" ] || fail "the all-users update did not start B"
named_in_update_language "$machine_menu"
[ ! -e "$machine_installed/config.ini" ] || fail "a config.ini is in Program Files"
/usr/lib/wine/wineserver -k 2>/dev/null || true

step "uninstalling the all-users installation quietly"
uninstall_quietly "$machine_installed" "$machine_key" "$machine_menu" "all users"
rm -rf "$user_settings"

# ---- A, installed quietly for the current user
step "installing A quietly"
in_language en_US "$wine" "$setup_a" /S /CURRENTUSER || fail "A's quiet install ended with status $?"
installed_as_built "$work/stage-a" "$installed" "A"
[ -f "$installed/uninstall.exe" ] || fail "no uninstaller"
[ -f "$user_menu/Zumbrela.lnk" ] || fail "no Start-menu entry Zumbrela"
has_entry "$user_key" '"DisplayName"="Zumbrela"' "\"DisplayVersion\"=\"$version_a\"" \
  "\"Publisher\"=\"$publisher\"" '"DisplayIcon"=' '"EstimatedSize"=dword:' \
  '"QuietUninstallString"="\"C:\\users\\' 'uninstall.exe\" /S"'
[ "$(file_version "$installed/zumbrela.exe")" = "$version_a" ] || fail "the installed program is not A"
[ "$(tr -d '\r\n' <"$installed/zumbrela.installed")" = current-user ] ||
  fail "the user's installation is not marked as such"

# The user's setting where an earlier version kept it, beside the program, in the form the
# program writes it (UTF-16 with its mark): the update moves it to the user's settings folder.
printf '\xff\xfe' >"$installed/config.ini"
printf '[cfg]\r\noutputdir=C:\\图片 输出\r\n' | iconv -f UTF-8 -t UTF-16LE >>"$installed/config.ini"
cp "$installed/config.ini" "$work/config.ini.before"
# The folder exists, so the program shows it as the remembered output folder.
mkdir -p "$WINEPREFIX/drive_c/图片 输出"

# ---- refused updates: another publisher's B, and an installer older than A
for refused in "$setup_other" "$setup_old"; do
  step "refusing $(basename "$refused")"
  answer "$refused"
  start_installed "$installed"
  say_yes
  [ -n "$(wait_for_window '^错误$' 90)" ] || fail "$(basename "$refused"): no error box"
  running || fail "$(basename "$refused"): the program ended"
  [ "$(file_version "$installed/zumbrela.exe")" = "$version_a" ] ||
    fail "$(basename "$refused") replaced A"
  grep -qF "\"DisplayVersion\"=\"$version_a\"" <<<"$(entry)" || fail "the entry changed"
  stop_program
  wait_until "window_gone '^$caption\$'" 30 || fail "the stopped program's window stayed"
done

# ---- an update that cannot replace one of A's files, over what a cut-off update left behind
# zumbrela-batch.exe, held open without sharing (as a scanner may hold it), is the last file but
# one: every file before it has been set aside when its turn fails, and all must come back.
# An update cut off before had set aside the first file and never written its new one: the
# set-aside copy is its only copy, and must come back even though this update fails too. It had
# also left a set-aside copy of zumbrela.exe beside zumbrela.exe itself, which is not this
# update's and must not be put back over it.
held=zumbrela-batch.exe
# The installer replaces the files in this order (scripts/package-windows.sh lists them so).
mapfile -d '' -t staged < <(files_of "$work/stage-a" | LC_ALL=C sort -z)
first=${staged[0]:-}
[ -n "$first" ] && [ "$first" != "$held" ] || fail "no first file to leave set aside: $first"
step "an update to B that cannot replace $held, after one that left $first set aside"
cp "$installed/uninstall.exe" "$work/uninstall.exe.before"
printf 'left by an update that was cut off\n' >"$installed/zumbrela.exe.zumbrela-old"
mv "$installed/$first" "$installed/$first.zumbrela-old"
entry_before=$(entry)
"$wine" "$work/hold_file_win.exe" "$installed/$held" >"$work/hold.log" 2>&1 &
holder=$!
wait_until 'grep -q "^held" "$work/hold.log" || gone "$holder"' 30 || true
grep -q "^held" "$work/hold.log" || fail "$held could not be held: $(cat "$work/hold.log")"
# Started as the program starts a downloaded update: under its name, from where the program
# keeps it (the user's settings folder), without arguments, in the program's language.
mkdir -p "$user_settings"
cp "$setup_b" "$user_settings/zumbrelaupdate.exe"
(cd "$work" && in_language zh_CN exec "$wine" "$user_settings/zumbrelaupdate.exe" \
  >"$work/update.log" 2>&1) &
program=$!
why=
wait_until 'why=$("$wine" "$work/answer_message_box_win.exe" 2>/dev/null) || gone "$program"' 120 || true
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
installed_as_built "$work/stage-a" "$installed" "after the failed update"
cmp -s "$work/uninstall.exe.before" "$installed/uninstall.exe" || fail "A's uninstaller was replaced"
none_found "$installed" -name '*.zumbrela-old' || fail "set-aside files were left behind"
[ "$(entry)" = "$entry_before" ] || fail "the failed update changed the uninstall entry: $(entry)"
cmp -s "$work/config.ini.before" "$installed/config.ini" || fail "config.ini changed in the failed update"
start_installed "$installed"
running || fail "A did not keep running after the failed update"
[ "$(file_version "$installed/zumbrela.exe")" = "$version_a" ] || fail "the program that started is not A"
stop_program
wait_until "window_gone '^$caption\$'" 30 || fail "the stopped program's window stayed"
echo "the failed update said: $why"

# ---- A updates itself to B
step "updating A to B through A's own check"
update_to_b "$installed" "$user_key" "A"
none_found "$installed" -name '*.zumbrela-old' || fail "set-aside files were left behind"
b_window=$(wait_for_window "^$caption\$" 90)
[ -n "$b_window" ] || fail "the installer did not start B"
shot_settled root "$shots/installer-updated-b-running.png" >/dev/null || fail "B's window never settled"
[ ! -e "$installed/config.ini" ] || fail "the update left config.ini beside the program"
cmp -s "$work/config.ini.before" "$user_settings/config.ini" ||
  fail "the update did not move config.ini into the user's settings folder unchanged"
named_in_update_language "$user_menu"
has_entry "$user_key" "\"DisplayName\"=\"$caption\""
/usr/lib/wine/wineserver -k 2>/dev/null || true

# ---- uninstalled quietly: the files, the folder and the entry go, the user's settings stay
step "uninstalling quietly"
uninstall_quietly "$installed" "$user_key" "$user_menu" "the user's"
cmp -s "$work/config.ini.before" "$user_settings/config.ini" || fail "the uninstall changed the user's settings"

echo "test-windows-installer: the pages shown in three languages; A $version_a installed for" \
  "all users, updated to B $version_b through the consent verb and uninstalled; A installed for" \
  "the user, refused two bad updates, came through an update that could not replace a file," \
  "updated itself to B and was uninstalled; screenshots: $shots/installer-*.png"
