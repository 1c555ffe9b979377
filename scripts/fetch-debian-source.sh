#!/usr/bin/env bash
# Fetches and unpacks a Debian source package into a folder, through a private apt configuration
# with its own deb-src list, state and cache folders: the machine's apt sources stay untouched.
# Needs: apt-get, dpkg-source (dpkg-dev), debian-archive-keyring and access to deb.debian.org;
# the private configuration lives in the cache folder (~/.cache/zumbrela/apt).
# Usage: fetch-debian-source.sh PACKAGE[=VERSION] DEST_FOLDER
set -euo pipefail
pkg=$1
dest=$2
cache=${ZUMBRELA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zumbrela}
apt_root=$cache/apt
mkdir -p "$apt_root/lists/partial" "$apt_root/archives/partial" "$apt_root/etc" "$dest"
cat >"$apt_root/etc/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
LIST
cat >"$apt_root/apt.conf" <<CONF
Dir::Etc::SourceList "$apt_root/etc/sources.list";
Dir::Etc::SourceParts "$apt_root/etc/sources.list.d";
Dir::State "$apt_root/state";
Dir::State::Lists "$apt_root/lists";
Dir::Cache "$apt_root/cache";
Dir::Cache::Archives "$apt_root/archives";
APT::Sandbox::User "root";
CONF
mkdir -p "$apt_root/etc/sources.list.d" "$apt_root/state" "$apt_root/cache"
export APT_CONFIG=$apt_root/apt.conf
# The lists are fetched once a day at most.
stamp=$apt_root/lists/.updated
if [ ! -f "$stamp" ] || [ -n "$(find "$stamp" -mmin +1440)" ]; then
  apt-get update -qq
  touch "$stamp"
fi
cd "$dest"
apt-get source -qq --only-source "$pkg" >/dev/null
