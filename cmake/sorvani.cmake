# Helpers shared by every component's CMakeLists.txt.

find_package(Threads REQUIRED)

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

# sorvani_library(NAME [INCLUDE_ROOT dir] [DEPS lib...]): a static library of
# the *.cpp files in the calling folder. Headers are included from the
# include root, `src` unless given ("base/json/value.h" etc.).
function(sorvani_library name)
  cmake_parse_arguments(ARG "" "INCLUDE_ROOT" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_INCLUDE_ROOT)
    set(ARG_INCLUDE_ROOT src)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/${ARG_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads
                        PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# sorvani_test(NAME [DEPS lib...]): one test program of the *.cpp files in
# the calling folder, its cases registered with CTest.
function(sorvani_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock
                        GTest::gtest_main)
  # The folders come from test_support at run time, so a test's objects do
  # not depend on where the checkout lies (support/source_paths.h).
  target_compile_definitions(${name} PRIVATE
    "SORVANI_SOURCE_DIR=::sorvani::testing::source_dir()"
    "SORVANI_BINARY_DIR=::sorvani::testing::binary_dir()")
  # A test program is compiled for debugging rather than speed: the code it
  # tests is in the libraries, built optimised. This takes a third off its
  # compile time.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# sorvani_bench(NAME [DEPS lib...]): one Google Benchmark program.
function(sorvani_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
