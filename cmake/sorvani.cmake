# Helpers shared by every component's CMakeLists.txt.

find_package(Threads REQUIRED)

# How many test files of one test program share a compile unit (1: each
# file on its own). Measured on records_test and base_http_test (24 files),
# compiled cold without the compiler cache: 1 file a unit cost 262 CPU-s, 4
# cost 120, 8 cost 109, all of a program in one unit 77. Past 4 the saving
# is small while each unit grows past the 12 s a unit may take (see
# tools/ci/compile_budget.py) and one edited file recompiles more.
set(SORVANI_TEST_UNITY_BATCH 8 CACHE STRING "test files per unity compile unit (1 for none)")

set(SORVANI_LIBRARY_UNITY_BATCH 8 CACHE STRING "library files per unity compile unit (1 for none)")

# The fuzz programs' optimisation. `make test` builds them to run each seed
# once, and unoptimised they compile in half the CPU time (the sanitizers'
# and coverage's code is most of it) while finding the same faults: the
# checks are the same, and nothing an optimiser would fold away hides one.
# A fuzzing run goes faster with -O1 (`make fuzz FUZZ_OPTIMIZE=-O1`).
set(SORVANI_FUZZ_OPTIMIZE -O0 CACHE STRING "optimisation of the libFuzzer programs (-O0, -O1, ...)")

# How many cases of one suite share a CTest test at most: a suite's cases run
# in one process, a larger suite in parts of up to this many (see
# cmake/gtest_groups.cmake). 1 runs every case in a process of its own.
set(SORVANI_TEST_GROUP_CASES 40 CACHE STRING "cases of one suite per CTest test at most")

# Adds every folder below ROOT that holds a CMakeLists.txt, shallowest first.
function(sorvani_add_components root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file IN LISTS lists)
    get_filename_component(dir ${list_file} DIRECTORY)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(rel MATCHES "(^|/)(node_modules|build[^/]*)(/|$)")
      continue()
    endif()
    add_subdirectory(${dir} ${PROJECT_BINARY_DIR}/components/${rel})
  endforeach()
endfunction()

# Moves the sources named in FIRST (file names in the calling folder) ahead
# of the rest of SRCS, in that order, so that a unity build batches them
# together: the files that read a header few others need (the session's
# members, records/session.h) then make as few units as they can fill, and a
# change to that header recompiles those alone. A name no longer in the
# folder is only warned about, so a renamed file never stops the build.
function(sorvani_unity_first out_var)
  cmake_parse_arguments(ARG "" "" "FIRST;SRCS" ${ARGN})
  set(rest ${ARG_SRCS})
  set(front)
  foreach(name IN LISTS ARG_FIRST)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${name})
    if(path IN_LIST rest)
      list(REMOVE_ITEM rest ${path})
      list(APPEND front ${path})
    else()
      message(WARNING "UNITY_FIRST names ${name}, which is not a source of ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  set(${out_var} ${front} ${rest} PARENT_SCOPE)
endfunction()

# sorvani_test_code_options(NAME): test code is compiled for debugging
# rather than speed, as the code it tests is in the libraries, built
# optimised (a third off its compile time).
function(sorvani_test_code_options name)
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
endfunction()

# sorvani_library(NAME [INCLUDE_ROOT dir] [DEPS lib...]): a static library of
# the *.cpp files in the calling folder. Headers are included from the
# include root, `src` unless given ("base/json/value.h" etc.). UNITY_FIRST
# file...: those sources share unity units (sorvani_unity_first).
function(sorvani_library name)
  cmake_parse_arguments(ARG "" "INCLUDE_ROOT" "DEPS;PRIVATE_DEPS;UNITY_FIRST" ${ARGN})
  if(NOT ARG_INCLUDE_ROOT)
    set(ARG_INCLUDE_ROOT src)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  sorvani_unity_first(srcs FIRST ${ARG_UNITY_FIRST} SRCS ${srcs})
  add_library(${name} STATIC ${srcs})
  if(SORVANI_LIBRARY_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${SORVANI_LIBRARY_UNITY_BATCH})
    # In a unity unit the sources are included files, so g++ takes a
    # coroutine frame or template that holds a type of the file's anonymous
    # namespace for a header's type with no linkage; it is not one.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/${ARG_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads
                        PRIVATE ${ARG_PRIVATE_DEPS})
  # The tests' own support code (a library under tests/) is compiled as the
  # test programs are.
  cmake_path(APPEND PROJECT_SOURCE_DIR "tests" OUTPUT_VARIABLE tests_root)
  cmake_path(IS_PREFIX tests_root "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE in_tests)
  if(in_tests)
    sorvani_test_code_options(${name})
  else()
    # Once every target is defined: the library's own options, added by its
    # folder's CMakeLists.txt, are told from those every library has, and
    # the libraries it links are known (a deferred call's arguments are
    # read when it runs, hence the EVAL).
    get_target_property(options ${name} COMPILE_OPTIONS)
    set_target_properties(${name} PROPERTIES SORVANI_COMMON_OPTIONS "${options}")
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL sorvani_library_use_pch [[${name}]])")
  endif()
endfunction()

# The standard headers most of the code reads; the test programs'
# precompiled header holds them.
set(SORVANI_STD_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <filesystem>
  <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <string_view> <thread> <utility> <variant> <vector>)
# And the Asio headers of the coroutines, the timers and the sockets, for the
# code that links Asio (base_asio): they are most of what a network unit
# parses. Measured without the compiler cache, a network unit compiles in 2
# to 3 CPU-s (10 to 20 %) less with them precompiled; a unit that reads no
# Asio pays about 0.4 CPU-s for loading the larger header. Only for code
# that links Asio, as its error.hpp defines statics that call into
# base_asio.
set(SORVANI_ASIO_PCH_HEADERS
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp> <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp>)

# Whether TARGET links base_asio, itself or through the project's libraries
# it links.
function(sorvani_links_asio out_var target)
  set(queue ${target})
  set(seen)
  while(queue)
    list(POP_FRONT queue current)
    if(current STREQUAL "base_asio")
      set(${out_var} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(links ${current} LINK_LIBRARIES)
    get_target_property(interface_links ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface_links)
      # A property not set reads as <name>-NOTFOUND, which would end the
      # queue's loop.
      if(link)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out_var} FALSE PARENT_SCOPE)
endfunction()

# The libraries' precompiled header (the standard and Asio headers), built
# by this object library with the options every library has.
function(sorvani_library_pch)
  if(TARGET sorvani_library_pch)
    return()
  endif()
  find_package(Boost 1.81 REQUIRED)
  set(source ${PROJECT_BINARY_DIR}/sorvani_library_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The libraries' precompiled header is built with this unit.\n")
  add_library(sorvani_library_pch OBJECT ${source})
  target_link_libraries(sorvani_library_pch PRIVATE Boost::headers)
  target_precompile_headers(sorvani_library_pch PRIVATE ${SORVANI_STD_PCH_HEADERS}
                            ${SORVANI_ASIO_PCH_HEADERS})
endfunction()

# A library that links Asio reuses the libraries' precompiled header, unless
# it has options of its own (the DSP's -O3 and math flags, a file's
# instruction set): the header is built with the common options only, and
# one that does not match them is not used. So does one that turns
# precompiled headers off (base_asio).
function(sorvani_library_use_pch name)
  get_target_property(options ${name} COMPILE_OPTIONS)
  get_target_property(common ${name} SORVANI_COMMON_OPTIONS)
  get_target_property(disabled ${name} DISABLE_PRECOMPILE_HEADERS)
  if(NOT options STREQUAL common OR disabled)
    return()
  endif()
  # Nor one that links a system library whose flags (avahi's and ALSA's
  # -D_REENTRANT) the header was built without.
  get_target_property(deps ${name} LINK_LIBRARIES)
  foreach(dep IN LISTS deps)
    if(TARGET ${dep})
      get_target_property(imported ${dep} IMPORTED)
      get_target_property(dep_options ${dep} INTERFACE_COMPILE_OPTIONS)
      if(imported AND dep_options)
        return()
      endif()
    endif()
  endforeach()
  sorvani_links_asio(asio ${name})
  if(asio)
    sorvani_library_pch()
    target_precompile_headers(${name} REUSE_FROM sorvani_library_pch)
  endif()
endfunction()

# GoogleTest and the standard headers most tests read, precompiled once for
# every test program: parsing them was most of a test unit's compile; with
# Asio's headers too for the programs that link Asio (most do, through
# test_support). Each header is built by an object library, with the
# options and definitions every test program has, so that each can reuse
# it; a program whose own options differ still compiles, reading the
# headers as text. Under ccache the compile launcher
# (tools/ci/compile_timer) sets the sloppiness that lets units using it be
# cached.
function(sorvani_test_pch name)
  if(TARGET ${name})
    return()
  endif()
  find_package(GTest REQUIRED)
  find_package(Boost 1.81 REQUIRED)
  set(source ${PROJECT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// A precompiled header of the test programs is built with this unit.\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE GTest::gtest Boost::headers)
  sorvani_test_common_settings(${name})
  set(headers ${SORVANI_STD_PCH_HEADERS})
  if(name STREQUAL "sorvani_test_asio_pch")
    list(APPEND headers ${SORVANI_ASIO_PCH_HEADERS})
  endif()
  target_precompile_headers(${name} PRIVATE ${headers} <gtest/gtest.h>)
endfunction()

# Test program NAME reuses the test programs' precompiled header, the one
# with Asio's headers when it links Asio.
function(sorvani_test_use_pch name)
  sorvani_links_asio(asio ${name})
  if(asio)
    set(pch sorvani_test_asio_pch)
  else()
    set(pch sorvani_test_pch)
  endif()
  sorvani_test_pch(${pch})
  target_precompile_headers(${name} REUSE_FROM ${pch})
endfunction()

# What every test program's units are compiled with, and the precompiled
# header's unit too, so that the header can be reused.
function(sorvani_test_common_settings name)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_SOURCE_DIR}/tests)
  # The folders come from test_support at run time, so a test's objects do
  # not depend on where the checkout lies (support/source_paths.h).
  target_compile_definitions(${name} PRIVATE
    "SORVANI_SOURCE_DIR=::sorvani::testing::source_dir()"
    "SORVANI_BINARY_DIR=::sorvani::testing::binary_dir()")
  sorvani_test_code_options(${name})
endfunction()

# sorvani_test(NAME [DEPS lib...] [COSTS Suite.Case seconds ...]
#              [UNITY_FIRST file...]): one test program of the *.cpp files in
# the calling folder, its cases registered with CTest a suite at a time
# (sorvani_test_groups). COSTS gives the cases known to take long their usual
# time; each becomes a CTest test of its own, so a parallel CTest starts them first
# even without timings from an earlier run (a clean clone has none) instead
# of leaving one to run alone at the end. UNITY_FIRST: those sources share
# unity units (sorvani_unity_first).
function(sorvani_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;COSTS;UNITY_FIRST" ${ARGN})
  find_package(GTest REQUIRED)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  sorvani_unity_first(srcs FIRST ${ARG_UNITY_FIRST} SRCS ${srcs})
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock
                        GTest::gtest_main)
  sorvani_test_common_settings(${name})
  # Once every target is defined, so that the libraries it links are known.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL sorvani_test_use_pch [[${name}]])")
  # Its files are compiled a few at a time in one unit, so GoogleTest's and
  # the project's headers are parsed once per batch rather than once per
  # file. The batch size is measured (see SORVANI_TEST_UNITY_BATCH); file
  # scope is shared within a batch, so helpers in anonymous namespaces need
  # names of their own.
  if(SORVANI_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${SORVANI_TEST_UNITY_BATCH})
  endif()
  sorvani_test_groups(${name} ${ARG_COSTS})
endfunction()

# Registers test program NAME's cases with CTest a suite at a time, listed
# when CTest starts (so a rebuilt program's new cases are seen without
# running CMake again); COSTS (Suite.Case seconds ...) are passed on.
function(sorvani_test_groups name)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(script ${PROJECT_SOURCE_DIR}/cmake/gtest_groups.cmake)
  set(exe $<TARGET_FILE:${name}>)
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"if(EXISTS [==[${exe}]==])
  if(NOT EXISTS [==[${base}_tests.cmake]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[${exe}]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[${script}]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE})
    include([==[${script}]==])
    sorvani_gtest_groups(EXECUTABLE [==[${exe}]==]
                         WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]
                         CTEST_FILE [==[${base}_tests.cmake]==]
                         MAX_CASES ${SORVANI_TEST_GROUP_CASES}
                         COSTS ${ARGN})
  endif()
  include([==[${base}_tests.cmake]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# sorvani_bench(NAME [DEPS lib...]): one Google Benchmark program, built by
# the target `benches` (`make bench`), not by the default build: compiling
# every benchmark cost a clean `make test` on two cores over a minute, for
# programs that are run by hand.
if(NOT TARGET benches)
  add_custom_target(benches)
endif()
function(sorvani_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} EXCLUDE_FROM_ALL ${srcs})
  add_dependencies(benches ${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# sorvani_fuzz(NAME [FOLDERS dir...] [FILES file...] [LIBS lib...]): a
# libFuzzer program of NAME.cpp in the calling folder over the *.cpp files of
# each folder and the files given (relative to the project), linked with the
# libraries given (system ones, never the project's). Those sources are
# compiled with coverage and sanitizers rather than linked from the
# libraries; each folder once, into an object library every fuzz program
# shares, the files given with the program itself. Every file of the
# folder's seeds/ is run once by the CTest test NAME.seeds (no new inputs),
# which `make test` runs. clang only.
function(sorvani_fuzz name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;FILES;LIBS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "${name} needs clang (libFuzzer); skipped")
    return()
  endif()
  # Without the function-type check: clang 14 cannot emit its data for
  # coroutines with debug information ("Cannot represent a difference
  # across sections"), and the router and the peer transport are
  # coroutines.
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined)
  # Line tables are what a sanitizer's report and a backtrace show (every
  # frame with its function, file and line, inlined ones too); types and
  # locals are left to a debugger's build.
  set(compile_flags ${flags} -gline-tables-only ${SORVANI_FUZZ_OPTIMIZE})
  set(objects)
  foreach(folder IN LISTS ARG_FOLDERS)
    string(MAKE_C_IDENTIFIER "fuzz_${folder}" objects_name)
    if(NOT TARGET ${objects_name})
      file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
      add_library(${objects_name} OBJECT EXCLUDE_FROM_ALL ${srcs})
      # A folder's files in unity units, batched as its library batches
      # them (in the same order), so the headers they share, the sanitizers'
      # and coverage's code for their inline functions among them, are
      # compiled once per batch rather than once per file.
      if(SORVANI_LIBRARY_UNITY_BATCH GREATER 1)
        set_target_properties(${objects_name} PROPERTIES UNITY_BUILD ON
                              UNITY_BUILD_BATCH_SIZE ${SORVANI_LIBRARY_UNITY_BATCH})
      endif()
      target_include_directories(${objects_name} PRIVATE ${PROJECT_SOURCE_DIR}/src
                                 ${PROJECT_SOURCE_DIR}/micro-kernel ${PROJECT_SOURCE_DIR}/ruvo/src)
      target_compile_options(${objects_name} PRIVATE ${compile_flags})
      # The libraries' compile settings too: with spdlog's, its headers
      # declare the compiled library instead of compiling all of spdlog
      # into each unit that logs.
      target_link_libraries(${objects_name} PRIVATE ${ARG_LIBS})
    endif()
    list(APPEND objects $<TARGET_OBJECTS:${objects_name}>)
  endforeach()
  # The files given are compiled with the program's own, in its unity
  # units: a unit of their own each cost more than compiling the few that
  # several programs name (check_report.cpp) once for each.
  list(TRANSFORM ARG_FILES PREPEND ${PROJECT_SOURCE_DIR}/)
  add_executable(${name} ${name}.cpp ${ARG_FILES} ${objects})
  if(SORVANI_LIBRARY_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${SORVANI_LIBRARY_UNITY_BATCH})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_SOURCE_DIR}/micro-kernel ${PROJECT_SOURCE_DIR}/ruvo/src
                             ${PROJECT_SOURCE_DIR}/fuzz)
  target_compile_options(${name} PRIVATE ${compile_flags})
  target_link_options(${name} PRIVATE ${flags})
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
  target_link_libraries(${name} PRIVATE PkgConfig::ICU ${ARG_LIBS})
  if(TARGET fuzzers)
    add_dependencies(fuzzers ${name})
  endif()
  # The seeds are named one by one: libFuzzer then runs each once and
  # stops, so a seed that crashes fails the test.
  file(GLOB seeds CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/*)
  if(seeds)
    add_test(NAME ${name}.seeds COMMAND ${name} ${seeds})
  endif()
endfunction()

# sorvani_wasm_module(TARGET name OUTPUT file SOURCES src... [HEADERS h...]
#                     COMMENT text): builds the sources with clang-14 for
# wasm32 into OUTPUT (no entry point, no imports; exports by export_name) as
# the target TARGET, built with everything, and sets ${TARGET}_BUILT to ON in
# the caller. Without a wasm32 toolchain (scripts/setup installs it) it sets
# OFF and builds nothing. The toolchain is probed once per build folder.
function(sorvani_wasm_module)
  cmake_parse_arguments(ARG "" "TARGET;OUTPUT;COMMENT" "SOURCES;HEADERS" ${ARGN})
  if(NOT DEFINED SORVANI_WASM_TOOLCHAIN)
    find_program(SORVANI_WASM_CXX clang++-14)
    set(ok OFF)
    if(SORVANI_WASM_CXX)
      # The wasm32 C++ library, runtime and linker are separate Debian
      # packages; the probe uses what the modules use of them.
      set(probe ${CMAKE_BINARY_DIR}/wasm_toolchain_probe.cpp)
      file(WRITE ${probe} "#include <charconv>\n#include <cmath>\n#include <cstdlib>\n"
           "extern \"C\" __attribute__((export_name(\"f\"))) int f(double x) { char b[32]; "
           "return int(std::to_chars(b, b + 32, std::exp(x)).ptr - b) + int(std::malloc(8) != nullptr); }\n")
      execute_process(COMMAND ${SORVANI_WASM_CXX} --target=wasm32-wasi -std=c++20 -O2 -nostartfiles
                              -Wl,--no-entry -o ${CMAKE_BINARY_DIR}/wasm_toolchain_probe.wasm ${probe}
                      RESULT_VARIABLE probe_status OUTPUT_QUIET ERROR_QUIET)
      if(probe_status EQUAL 0)
        set(ok ON)
      endif()
    endif()
    set(SORVANI_WASM_TOOLCHAIN ${ok} CACHE INTERNAL "clang++-14 builds wasm32 modules here")
  endif()
  if(NOT SORVANI_WASM_TOOLCHAIN)
    set(${ARG_TARGET}_BUILT OFF PARENT_SCOPE)
    return()
  endif()
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${SORVANI_WASM_CXX} --target=wasm32-wasi -std=c++20 -O2 -fno-exceptions -fno-rtti
            -ffp-contract=off -nostartfiles -Wl,--no-entry -Wl,--strip-all
            -I${PROJECT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/micro-kernel -o ${ARG_OUTPUT} ${ARG_SOURCES}
    DEPENDS ${ARG_SOURCES} ${ARG_HEADERS}
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ALL DEPENDS ${ARG_OUTPUT})
  set(${ARG_TARGET}_BUILT ON PARENT_SCOPE)
endfunction()
