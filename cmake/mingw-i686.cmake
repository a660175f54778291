# Cross build of the 32-bit Windows DLL and its tests with MinGW-w64 (the
# posix-threads compilers, so std::thread and std::mutex work). The C and C++
# runtimes and winpthread are linked statically: tolvane.dll and
# tolvane_tests.exe need nothing beyond the system's own DLLs.
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(TOLVANE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
