# Cross build for 64-bit Windows with MinGW-w64, as mingw-i686.cmake. The
# product ships as a 32-bit DLL; this build only checks that the code holds up
# with 64-bit pointers and handles.
set(TOLVANE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
