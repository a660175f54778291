# Build speed, with no change to what is built: ccache when it is installed,
# and precompiled headers for the tool, whose files spend a third of their
# compile time reading CLI11 and nlohmann-json (8 s instead of 11.5 s for
# one command file). The test programs get none: GoogleTest's headers are a
# small part of their files' time (5.0 s with, 4.9 s without, for a unit
# test file), and with gcc 12 a precompiled <string> lets false
# -Warray-bounds reports from the standard headers through. Included once
# from the top CMakeLists.txt before any target; the headers are attached
# when the top directory is done, so that every target exists by then.
#
#   -DTOLVANE_CCACHE=OFF   no ccache even when it is found
#   -DTOLVANE_PCH=OFF      no precompiled headers (then every file must
#                          include what it uses by itself; the full test tier
#                          builds one tree this way)
#   -DTOLVANE_UNITY=ON     the test programs and the tool compiled as unity
#                          builds, eight files a unit: the test scripts build
#                          this way (on 2 cores the sanitizer tree in 93 s
#                          instead of 206 s); the full tier's tree
#                          without precompiled headers builds without it,
#                          so that every file is seen to stand on its own
#   -DTOLVANE_TEST_CODE_FLAGS="-O0"
#                          flags added to the test programs' own code and to
#                          the tool (whose tests run it as a program), but
#                          not to the library they test nor to the test code
#                          whose loops make most of the reliability tests'
#                          time. The sanitizer tree (scripts/run-sanitizers)
#                          builds this way: with ASan and UBSan a test file
#                          takes 4.5 s at -O0 and 14 s at -O1, a tool file
#                          9 s and 26 s.

option(TOLVANE_CCACHE "Compile through ccache when it is installed" ON)
option(TOLVANE_PCH "Precompile the third-party headers of the tool" ON)
option(TOLVANE_UNITY "Compile the test programs and the tool as unity builds" OFF)
set(TOLVANE_TEST_CODE_FLAGS "" CACHE STRING
  "Compile flags added to the test programs' own code and the tool (e.g. -O0)")

if(TOLVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(TOLVANE_CCACHE_PROGRAM ccache)
  if(TOLVANE_CCACHE_PROGRAM)
    # Precompiled headers need these to be cached at all.
    set(_tolvane_launcher ${CMAKE_COMMAND} -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        ${TOLVANE_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_tolvane_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_tolvane_launcher})
  endif()
endif()

# A sanitizer tree built with clang (scripts/run-sanitizers; clang compiles a
# test file with ASan at -O0 in half of gcc's time) takes the
# sanitizers' runtime as a shared library in every program and library:
# clang links none into a shared library by itself, and one runtime must
# serve the library and the program that loads it.
if(TOLVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The runtime lives in clang's own folder, which programs find by rpath.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
    OUTPUT_VARIABLE _tolvane_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_tolvane_asan_dir "${_tolvane_asan_runtime}" DIRECTORY)
  add_link_options(-shared-libsan "-Wl,-rpath,${_tolvane_asan_dir}")
endif()

# tolvane_precompile(target headers...): precompiles the headers for the
# target (all of whose files are C++), when it exists in this configuration.
function(tolvane_precompile target)
  if(TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# The reliability tests' own code that their loops spend most time in: the
# power-loss replay, the file layer under SQLite, the workload. It keeps the
# tree's flags.
set(TOLVANE_HOT_TEST_SOURCES file_history.cpp vfs_shim.cpp workload.cpp power_loss_test.cpp
    hive_check.cpp)

function(tolvane_speed_up_targets)
  if(TOLVANE_UNITY)
    foreach(t tolvane_tests tolvane_reliability_tests tolvane_security_tests tolvane_test_support
              tolvane_tool_tests tolvane_tool)
      if(TARGET ${t})
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      endif()
    endforeach()
    # Its calls of write() and truncate() would meet the file history's
    # operations of those names.
    if(TARGET tolvane_reliability_tests)
      set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/reliability/hive_identity_test.cpp
        TARGET_DIRECTORY tolvane_reliability_tests PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  if(TOLVANE_PCH)
    tolvane_precompile(tolvane_tool <CLI/CLI.hpp> <nlohmann/json.hpp>)
  endif()
  if(TOLVANE_TEST_CODE_FLAGS)
    separate_arguments(flags UNIX_COMMAND "${TOLVANE_TEST_CODE_FLAGS}")
    foreach(t tolvane_tests tolvane_reliability_tests tolvane_test_support tolvane_tool_tests
              tolvane_tool)
      if(TARGET ${t})
        target_compile_options(${t} PRIVATE ${flags})
      endif()
    endforeach()
    if(TARGET tolvane_reliability_tests)
      string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
      separate_arguments(tree UNIX_COMMAND "${CMAKE_CXX_FLAGS_${config}}")
      set(hot)
      foreach(f ${TOLVANE_HOT_TEST_SOURCES})
        list(APPEND hot ${PROJECT_SOURCE_DIR}/tests/reliability/${f})
      endforeach()
      set_source_files_properties(${hot} TARGET_DIRECTORY tolvane_reliability_tests
        PROPERTIES COMPILE_OPTIONS "${tree}")
    endif()
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tolvane_speed_up_targets)
