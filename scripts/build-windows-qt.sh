#!/usr/bin/env bash
# Builds Qt 6.4.2's base module for 64-bit Windows (MinGW-w64) from Debian's qt6-base source
# package, with Debian's own Qt 6.4.2 at /usr as the host tools, into a cache folder outside the
# tree keyed by version and options. Does nothing when that folder is complete. When a folder of
# prebuilt caches holds this very key (ZUMBRELA_PREBUILT, by default ../shared/cache beside the
# checkout, or beside the main checkout of a linked worktree, which CI machines have) and its SHA256SUMS vouches for the archive, it is unpacked
# instead of built. Needs: cmake, ninja, the MinGW-w64 compilers, Debian's Qt 6.4.2 as host tools,
# and, only when building, network access to Debian's source archive.
# Prints the install folder (the prefix that CMake's CMAKE_PREFIX_PATH needs) as its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${ZUMBRELA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zumbrela}
jobs=${ZUMBRELA_JOBS:-2}
version=6.4.2
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake

# What the program needs (Core, Gui, Widgets, Network, Test; the qwindows and qoffscreen
# platforms; Schannel for TLS) and what 6.4.2 needs to build for MinGW from Debian's source:
# the Windows platform plugin compiles with OpenGL off only when dynamicgl is off too, and the
# source lacks the tablet header. Qt's own image and text libraries are the bundled ones.
options=(
  -DBUILD_SHARED_LIBS=ON
  -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DINPUT_opengl=no
  -DFEATURE_opengl=OFF
  -DFEATURE_opengl_dynamic=OFF
  -DFEATURE_vulkan=OFF
  -DFEATURE_direct2d=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_icu=OFF
  -DFEATURE_zstd=OFF
  -DFEATURE_openssl=OFF
  -DFEATURE_schannel=ON
  -DFEATURE_freetype=ON
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_png=OFF
  -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_doubleconversion=OFF
)
key=$( (printf '%s\n' "${options[@]}"; cat "$toolchain") | sha256sum | cut -c1-12)
prefix=$cache/qt-$version-mingw64-$key
stamp=$prefix/.complete

# One build at a time: a second call (the test command starts one early, in the background)
# waits here for the first, then finds its work done.
mkdir -p "$cache"
exec 9>"$prefix.lock"
flock 9

# A fixed name for the current build, for the presets that cannot compute the key.
link_current() { ln -sfn "$(basename "$prefix")" "$cache/qt-$version-mingw64"; }

if [ -f "$stamp" ]; then
  link_current
  echo "$prefix"
  exit 0
fi

# A prebuilt folder is taken only for our own key and only when the archive's checksum is the
# one its SHA256SUMS lists; anything else (no folder, another key, a damaged or altered archive)
# falls through to the build below.
# Without a setting, ../shared/cache beside the checkout; a linked worktree (git worktree add)
# lies elsewhere, so beside the main checkout too.
prebuilt=${ZUMBRELA_PREBUILT:-}
if [ -z "$prebuilt" ]; then
  prebuilt=$root/../shared/cache
  common=$(git -C "$root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null) || common=
  if [ ! -d "$prebuilt" ] && [ -n "$common" ] && [ -d "$common/../../shared/cache" ]; then
    prebuilt=$common/../../shared/cache
  fi
fi
archive=$prebuilt/$(basename "$prefix").tar.xz
if [ -f "$archive" ] && [ -f "$prebuilt/SHA256SUMS" ]; then
  want=$(awk -v f="$(basename "$archive")" '$2 == f || $2 == "*" f { print $1 }' \
    "$prebuilt/SHA256SUMS")
  have=$(sha256sum "$archive" | cut -d' ' -f1)
  if [ -n "$want" ] && [ "$want" = "$have" ]; then
    unpack=$(mktemp -d "$cache/unpack.XXXXXX")
    if tar -xJf "$archive" -C "$unpack" && [ -f "$unpack/$(basename "$prefix")/.complete" ]; then
      rm -rf "$prefix"
      mv "$unpack/$(basename "$prefix")" "$prefix"
      rm -rf "$unpack"
      echo "Qt $version for Windows unpacked from $archive" >&2
      link_current
      echo "$prefix"
      exit 0
    fi
    rm -rf "$unpack"
    echo "build-windows-qt: $archive does not unpack to a complete Qt; building" >&2
  else
    echo "build-windows-qt: $archive does not match its SHA256SUMS; building" >&2
  fi
fi

src_parent=$cache/src/qt6-base
src=$src_parent/qt6-base-$version+dfsg
if [ ! -f "$src/CMakeLists.txt" ]; then
  rm -rf "$src_parent"
  "$root/scripts/fetch-debian-source.sh" "qt6-base=$version+dfsg-10" "$src_parent"
fi

# 6.4.2's Windows platform plugin makes the DirectWrite font database whenever the headers
# offer DirectWrite 3, but QtGui builds that database only with Direct2D, which is off here:
# the plugin then fails to link. It keeps the GDI font database instead. (No cache can exist
# without this change, since the build fails without it, so it does not enter the key.)
integration=$src/src/plugins/platforms/windows/qwindowsintegration.cpp
sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
  "$integration"
[ "$(grep -c '^#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)$' "$integration")" = 2 ] || {
  echo "build-windows-qt: $integration is not the file this script knows" >&2
  exit 1
}

host_cmake=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake
build=$cache/build/qt-$version-mingw64-$key
rm -rf "$prefix"
mkdir -p "$build"
# CMake records the toolchain's path in the build folder; a copy beside it keeps an interrupted
# build resumable from any checkout (a worktree that is gone, a moved clone).
cp "$toolchain" "$build/toolchain.cmake"
toolchain=$build/toolchain.cmake
echo "Building Qt $version for Windows into $prefix (log: $build/build.log)" >&2
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
  "${options[@]}" >"$build/configure.log" 2>&1 || {
  tail -40 "$build/configure.log" >&2
  exit 1
}
cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || {
  tail -40 "$build/build.log" >&2
  exit 1
}
cmake --install "$build" >"$build/install.log" 2>&1
touch "$stamp"
rm -rf "$build"
link_current
echo "$prefix"
