#!/usr/bin/env bash
# Installation: installs the project into a temporary prefix, checks the
# installed tree, then builds a small C program against it with pkg-config
# and gcc, and with a CMake project using find_package(tolvane), and runs
# both on fresh hives.
# Usage: install_test.sh SOURCE_DIR [GENERATOR [BUILD_DIR]]
# With BUILD_DIR, the tree built there is installed (a sanitizer tree's
# programs are built with the sanitizers too); without it, or with
# TOLVANE_INSTALL_FROM_SCRATCH=1, the project is configured and built anew
# (Release, no tests) in a temporary folder first.
set -euo pipefail
src=$1
generator=${2:-Ninja}
built=${3:-}
[ "${TOLVANE_INSTALL_FROM_SCRATCH:-}" = 1 ] && built=
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$work/prefix

# The consumer's C compiler and flags: gcc, or in a sanitizer tree the
# tree's own compiler with the same sanitizers (and, for clang, its shared
# runtime, the one the library uses).
cc=gcc
sanitize=()
if [ -n "$built" ]; then
  build=$built
  if grep -q '^TOLVANE_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
    cc=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
    sanitize=("-fsanitize=address,undefined")
    case "$("$cc" --version)" in
      *clang*)
        runtime=$("$cc" -print-file-name=libclang_rt.asan-x86_64.so)
        sanitize+=(-shared-libsan "-Wl,-rpath,${runtime%/*}")
        ;;
    esac
  fi
else
  build=$work/build
  cmake -S "$src" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DTOLVANE_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$work/configured-prefix" >/dev/null
  cmake --build "$build" -j"$(nproc)" >/dev/null
fi
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -s "$build/install_manifest.txt" ] || fail "no install manifest"
# Everything went into the prefix, and nowhere else.
while IFS= read -r f; do
  case "$f" in
    "$prefix"/*) ;;
    *) fail "installed outside the prefix: $f" ;;
  esac
done <"$build/install_manifest.txt"

for f in include/tolvane/tolvane.h lib/libtolvane.so.1.0.0 lib/pkgconfig/tolvane.pc \
         lib/cmake/tolvane/tolvaneConfig.cmake lib/cmake/tolvane/tolvaneConfigVersion.cmake \
         bin/tolvane share/man/man1/tolvane.1 share/bash-completion/completions/tolvane \
         share/zsh/vendor-completions/_tolvane \
         share/doc/tolvane/tool.md share/doc/tolvane/tool.schema.json; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
# The manual page is roff that man reads; the completions are the tool's own.
head -c 400 "$prefix/share/man/man1/tolvane.1" | grep -q '^\.TH "tolvane" "1"' ||
  fail "tolvane.1 is not a roff manual page"
MANWIDTH=80 man -l "$prefix/share/man/man1/tolvane.1" 2>/dev/null | grep -q 'EXIT STATUS' ||
  fail "man cannot show tolvane.1"
grep -q '^complete -F _tolvane tolvane$' "$prefix/share/bash-completion/completions/tolvane" ||
  fail "the completion does not register for tolvane"
[ "$(head -n 1 "$prefix/share/zsh/vendor-completions/_tolvane")" = "#compdef tolvane" ] ||
  fail "the zsh completion does not register for tolvane"
[ "$(readlink "$prefix/lib/libtolvane.so.1")" = libtolvane.so.1.0.0 ] || fail "libtolvane.so.1 link"
[ "$(readlink "$prefix/lib/libtolvane.so")" = libtolvane.so.1 ] || fail "libtolvane.so link"
readelf -d "$prefix/lib/libtolvane.so.1.0.0" | grep -q 'SONAME.*\[libtolvane\.so\.1\]' ||
  fail "no SONAME libtolvane.so.1"
[ -e "$work/configured-prefix" ] && fail "something was installed into the configured prefix"

mkdir "$work/consumer"
cat >"$work/consumer/prog.c" <<'C'
/* Registers a conduit, reads it back and prints the library's version. */
#include <stdio.h>
#include <string.h>
#include <tolvane/tolvane.h>

int main(void) {
  char text[64];
  int32_t size = sizeof text;
  if (TvInstallCreator("abcd", 0) != 0) return 2;
  if (TvSetCreatorName("abcd", "abcdcond.dll") != 0) return 3;
  if (TvGetCreatorName("abcd", text, &size) != 0) return 4;
  printf("version %u, %d registration, conduit %s (%d bytes)\n", (unsigned)TvGetLibVersion(),
         (int)TvGetConduitCount(), text, (int)size);
  return strcmp(text, "abcdcond.dll") == 0 ? 0 : 5;
}
C
expected="version 2, 1 registration, conduit abcdcond.dll (13 bytes)"

# pkg-config and gcc; the library found through LD_LIBRARY_PATH.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion tolvane)" = 1.0.0 ] || fail "pkg-config version"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "${sanitize[@]}" "$work/consumer/prog.c" -o "$work/prog-pc" \
  $(pkg-config --cflags --libs tolvane)
out=$(LD_LIBRARY_PATH=$prefix/lib TOLVANE_HIVE=$work/hive-pc/hkcu.sqlite "$work/prog-pc")
[ "$out" = "$expected" ] || fail "pkg-config program printed: $out"
echo "pkg-config: $out"

# find_package; the library found through the build's rpath.
cat >"$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(tolvane 1.0 REQUIRED)
add_executable(prog prog.c)
target_link_libraries(prog PRIVATE tolvane::tolvane)
CM
cmake -S "$work/consumer" -B "$work/consumer-build" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${sanitize[*]}" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
out=$(env -u LD_LIBRARY_PATH TOLVANE_HIVE=$work/hive-cmake/hkcu.sqlite "$work/consumer-build/prog")
[ "$out" = "$expected" ] || fail "find_package program printed: $out"
echo "find_package: $out"

# The package refuses another major version.
sed -i 's/find_package(tolvane 1.0 REQUIRED)/find_package(tolvane 2.0 REQUIRED)/' \
  "$work/consumer/CMakeLists.txt"
if cmake -S "$work/consumer" -B "$work/consumer-build2" -DCMAKE_PREFIX_PATH="$prefix" \
     >/dev/null 2>&1; then
  fail "find_package(tolvane 2.0) accepted version 1.0.0"
fi

# The installed tool carries the library's code itself: it needs no shared
# library of ours, also with the installed library's folder gone, and reads
# what the program (through the shared library) wrote on the same hive.
readelf -d "$prefix/bin/tolvane" | grep -q 'NEEDED.*libtolvane' &&
  fail "installed tool needs libtolvane"
mkdir "$work/tool-alone"
cp "$prefix/bin/tolvane" "$work/tool-alone/"
mv "$prefix/lib" "$work/lib-away"
out=$(env -u LD_LIBRARY_PATH "$work/tool-alone/tolvane" --hive "$work/hive-pc/hkcu.sqlite" \
  conduits get abcd Conduit --text)
mv "$work/lib-away" "$prefix/lib"
[ "$out" = abcdcond.dll ] || fail "installed tool printed: $out"
echo "installed tool: $out"
