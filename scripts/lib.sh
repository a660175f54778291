# What the scripts of this folder share; each sources it from the project's
# root (". scripts/lib.sh"): the build folders, the installation of missing
# Debian packages and the Wine prefix.
# shellcheck shell=bash disable=SC2034  # the variables are the sourcing scripts'

# ---- Build folders -------------------------------------------------------------
# Relative to the project's root. Those with an environment variable take
# another folder from it.
BUILD_DIR=${TOLVANE_BUILD_DIR:-build}                 # the normal tree (RelWithDebInfo)
ASAN_BUILD_DIR=${TOLVANE_ASAN_BUILD_DIR:-build-asan}  # ASan and UBSan
FUZZ_BUILD_DIR=${TOLVANE_FUZZ_BUILD_DIR:-build-fuzz}  # the libFuzzer targets (clang)
WIN32_BUILD_DIR=build-win32                           # the 32-bit DLL and its tests
WIN64_BUILD_DIR=${TOLVANE_WIN64_BUILD_DIR:-build-win64}  # the 64-bit DLL and its tests
BENCH_BUILD_DIR=build-bench                           # the benchmarks (Release)
BENCH_WIN32_BUILD_DIR=build-bench-win32               # the 32-bit DLL's timing program
MAIN_BUILD_DIR=build-main                             # the main job (Release)

# The MinGW-w64 toolchain files of the Windows builds.
MINGW32_TOOLCHAIN=cmake/mingw-i686.cmake
MINGW64_TOOLCHAIN=cmake/mingw-x86_64.cmake
# What a 32-bit Windows build and its runs under Wine need.
WIN32_PACKAGES=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386)

# ---- Packages --------------------------------------------------------------------
# need_packages pkg...: installs the Debian packages that are missing. Root
# installs with apt-get; anyone else is told the exact apt-get line and the
# script stops.
need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  if [ -z "${TOLVANE_APT_UPDATED:-}" ]; then
    apt-get update -qq || true
    export TOLVANE_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# need_i386 [command...]: enables dpkg's i386 architecture, which 32-bit Wine
# needs, when it is not. Root enables it and updates the package lists;
# anyone else is told the commands (with `command`, when given, to run after
# them) and the script stops.
need_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  if [ "$(id -u)" -ne 0 ]; then
    if [ $# -gt 0 ]; then
      echo "Wine needs the i386 architecture; enable it and install the tools with:" >&2
      echo "  sudo dpkg --add-architecture i386 && sudo apt-get update && $*" >&2
    else
      echo "Wine needs the i386 architecture; enable it with:" >&2
      echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
    fi
    exit 1
  fi
  dpkg --add-architecture i386
  apt-get update -qq
  export TOLVANE_APT_UPDATED=1
}

# ---- Wine ------------------------------------------------------------------------
# wine_prefix DIR ARCH [keep]: exports what wine needs to run in the prefix
# DIR (absolute, or relative to the current folder) of architecture ARCH
# (win32 or win64), quietly and without a display, and makes the prefix
# anew, or keeps the one DIR holds with `keep`. Fails when wineboot cannot
# make it.
wine_prefix() {
  WINEPREFIX=$(realpath -m "$1")
  export WINEPREFIX WINEARCH=$2 WINEDEBUG=-all
  # No Mono or Gecko: nothing here needs them, and their installers would ask.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  if [ "${3:-}" != keep ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
  fi
}
