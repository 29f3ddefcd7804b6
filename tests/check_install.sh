#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a C host program against it twice:
# through pkg-config and through CMake's find_package.
set -euo pipefail
build=$1
src=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libbertkit.so' | head -1)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -Wall -Wextra -o "$prefix/consumer_pc" "$src/consumer.c" $(pkg-config --cflags --libs bertkit)
LD_LIBRARY_PATH="$libdir" "$prefix/consumer_pc"
cmake -S "$src" -B "$prefix/consumer_build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer_build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$prefix/consumer_build/consumer"
readelf -d "$libdir/libbertkit.so" | grep -q 'SONAME.*libbertkit.so.0'
echo "installed library usable through pkg-config and find_package"
