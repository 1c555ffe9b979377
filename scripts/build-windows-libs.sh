#!/usr/bin/env bash
# Builds the program's libraries for 64-bit Windows (MinGW-w64) into PREFIX, each once:
# libjpeg-turbo 2.1.5 with its SIMD code (nasm) as Debian builds it, since the floating-point
# DCT's results depend on it and the Windows outputs must equal the Linux ones byte for byte;
# libpng 1.6.39 over the zlib of libz-mingw-w64-dev; libdeflate 1.14 for PNG image data;
# GoogleTest from libgtest-dev's sources.
# All static, so the programs need no DLLs of ours. Usage: build-windows-libs.sh PREFIX
# Needs: cmake, ninja, nasm, the MinGW-w64 compilers, and network access to Debian's source
# archive the first time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
cache=${ZUMBRELA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zumbrela}
jobs=${ZUMBRELA_JOBS:-2}
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
sysroot=/usr/x86_64-w64-mingw32

# Unpacks a Debian source package (once) and prints the folder of its sources.
source_of() {
  local package=$1 folder=$2 marker=${3:-CMakeLists.txt}
  local parent=$cache/src/$package
  if [ ! -f "$parent/$folder/$marker" ]; then
    rm -rf "$parent"
    "$root/scripts/fetch-debian-source.sh" "$package" "$parent"
  fi
  echo "$parent/$folder"
}

# Configures, builds and installs one CMake project into the prefix, unless its stamp is there.
build_one() {
  local name=$1 src=$2
  shift 2
  local stamp=$prefix/.built-$name
  [ -f "$stamp" ] && return 0
  local build=$prefix/build/$name
  rm -rf "$build"
  echo "Building $name for Windows" >&2
  {
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_FIND_ROOT_PATH="$prefix;$sysroot" "$@" &&
      cmake --build "$build" -j "$jobs" &&
      cmake --install "$build"
  } >"$prefix/build-$name.log" 2>&1 || {
    tail -30 "$prefix/build-$name.log" >&2
    exit 1
  }
  rm -rf "$build"
  touch "$stamp"
}

build_one libjpeg-turbo "$(source_of libjpeg-turbo libjpeg-turbo-2.1.5)" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_JPEG8=OFF -DWITH_JPEG7=OFF -DCMAKE_ASM_NASM_COMPILER=nasm

build_one libpng "$(source_of libpng1.6 libpng1.6-1.6.39)" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include"

# libdeflate 1.14 is built by its own Makefile (no CMake yet in this version), in a copy of
# its sources, and installed as the static library and header CMake finds.
if [ ! -f "$prefix/.built-libdeflate" ]; then
  echo "Building libdeflate for Windows" >&2
  build=$prefix/build/libdeflate
  rm -rf "$build" && mkdir -p "$build" "$prefix/lib" "$prefix/include"
  cp -r "$(source_of libdeflate libdeflate-1.14 Makefile)/." "$build"
  make -C "$build" -j "$jobs" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    CFLAGS=-O2 libdeflatestatic.lib >"$prefix/build-libdeflate.log" 2>&1 || {
    tail -30 "$prefix/build-libdeflate.log" >&2
    exit 1
  }
  cp "$build/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  cp "$build/libdeflate.h" "$prefix/include/"
  rm -rf "$build"
  touch "$prefix/.built-libdeflate"
fi

build_one googletest /usr/src/googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF

echo "$prefix"
