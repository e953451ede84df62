# Compile time is nearly all third-party headers (the standard library, nlohmann-json, cpp-httplib,
# GoogleTest, GTK/WebKit) parsed again by every source file. Two remedies, both on by default and
# switched off together with -DTARNHOLD_FAST_BUILD=OFF (e.g. to check that every file includes what it
# uses): a target's sources compile in batches as one unit each (unity build), and the targets whose
# batches are many share those headers precompiled.
option(TARNHOLD_FAST_BUILD "Unity batches and precompiled headers" ON)
if(TARNHOLD_FAST_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  # Small enough that editing one file recompiles a handful of its neighbours, not a whole floor.
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 6)
  # GCC warns when a class uses a type of an anonymous namespace from an included file, which in a
  # batch every source is (a test fixture in an anonymous namespace is the usual case).
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

# gold links the test programs and the app (debug info and all) in half the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=gold TARNHOLD_HAS_GOLD)
if(TARNHOLD_FAST_BUILD AND TARNHOLD_HAS_GOLD)
  add_link_options(-fuse-ld=gold)
endif()

set(TARNHOLD_PCH_STD <algorithm> <chrono> <expected> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <thread> <vector>)

# Usage: tarnhold_precompile(HEADERS h... TARGETS t...); targets this tree does not build are skipped.
function(tarnhold_precompile)
  cmake_parse_arguments(P "" "" "HEADERS;TARGETS" ${ARGN})
  if(NOT TARNHOLD_FAST_BUILD)
    return()
  endif()
  foreach(t ${P_TARGETS})
    if(TARGET ${t})
      target_precompile_headers(${t} PRIVATE ${P_HEADERS})
    endif()
  endforeach()
endfunction()

# The test programs' own code spends its time waiting on processes and sockets; optimising GoogleTest's
# macros cost more than half of the build. The code under test keeps the tree's optimisation.
set(TARNHOLD_TEST_CODE_FLAGS "-O0" CACHE STRING "Extra compile flags of the test programs' own sources")

# Usage: tarnhold_test_code_flags(DIR...): applies them to every target defined in those folders.
function(tarnhold_test_code_flags)
  if(NOT TARNHOLD_TEST_CODE_FLAGS)
    return()
  endif()
  separate_arguments(_flags UNIX_COMMAND "${TARNHOLD_TEST_CODE_FLAGS}")
  foreach(dir ${ARGN})
    get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${_targets})
      get_target_property(_type ${t} TYPE)
      if(_type STREQUAL "EXECUTABLE")
        target_compile_options(${t} PRIVATE ${_flags})
      endif()
    endforeach()
  endforeach()
endfunction()
