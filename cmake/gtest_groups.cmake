# Registers a GoogleTest program's cases with CTest a suite at a time: run by
# CTest before the tests (the include file sorvani_test writes), it lists the
# program's cases and writes one add_test per group to CTEST_FILE.
#
# Why groups: a test program's start (loading its shared libraries, FFmpeg's
# alone about 150) cost more CPU than most of its cases, and one process per
# case started it thousands of times. A group is one suite, or a part of a
# large suite (at most MAX_CASES cases), so the groups stay short enough for
# a parallel run to keep its cores busy. A case given a cost (COSTS) is a
# test of its own, named Suite.Case, so it is started first; the group of
# the rest of its suite leaves it out.
#
# Names: the group of a whole suite is named after it (`Suite`), the parts of
# a large one `Suite:1`, `Suite:2` ...; a failing case is named in the
# group's output by GoogleTest ("[  FAILED  ] Suite.Case").

function(sorvani_gtest_group_add script_var name)
  set(args "")
  foreach(arg IN LISTS ARGN)
    string(APPEND args " [==[${arg}]==]")
  endforeach()
  set(${script_var} "${${script_var}}add_test([==[${name}]==]${args})\n" PARENT_SCOPE)
endfunction()

function(sorvani_gtest_group_props script_var name)
  set(args "")
  foreach(arg IN LISTS ARGN)
    string(APPEND args " [==[${arg}]==]")
  endforeach()
  set(${script_var} "${${script_var}}set_tests_properties([==[${name}]==] PROPERTIES${args})\n"
      PARENT_SCOPE)
endfunction()

# Appends the add_test of one group (cases given as Suite.Case) to script_var.
function(sorvani_gtest_group_emit script_var name cost)
  set(script "${${script_var}}")
  list(JOIN ARGN ":" filter)
  sorvani_gtest_group_add(script "${name}" "${EXECUTABLE}" "--gtest_filter=${filter}")
  # Skipped only when every case of the group skipped: the summary's last
  # lines are then the skipped ones. (A failing case lists itself after
  # them, so a failure can never read as skipped.)
  set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
  set(props WORKING_DIRECTORY "${WORKING_DIR}" SKIP_REGULAR_EXPRESSION "${all_skipped}")
  if(cost GREATER 0)
    list(APPEND props COST ${cost})
  endif()
  sorvani_gtest_group_props(script "${name}" ${props})
  set(${script_var} "${script}" PARENT_SCOPE)
endfunction()

function(sorvani_gtest_groups)
  cmake_parse_arguments("" "" "EXECUTABLE;WORKING_DIR;CTEST_FILE;MAX_CASES" "COSTS" ${ARGN})
  set(EXECUTABLE "${_EXECUTABLE}")
  set(WORKING_DIR "${_WORKING_DIR}")
  execute_process(COMMAND "${_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${_WORKING_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()

  # Case names hold no brackets or semicolons; a parameter's printed value
  # after '#' may, so the comments go before the text becomes a list.
  string(REGEX REPLACE "[ ]*#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${suite}" key)
      list(APPEND suites "${suite}")
      set(cases_${key} "")
    elseif(line MATCHES "^  +([^ ]+)$")
      list(APPEND cases_${key} "${suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(costly "")
  set(costs ${_COSTS})
  while(costs)
    list(POP_FRONT costs case seconds)
    string(MAKE_C_IDENTIFIER "${case}" case_key)
    set(cost_${case_key} ${seconds})
    list(APPEND costly "${case}")
  endwhile()

  set(script "")
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" key)
    # A disabled case is listed as disabled on its own, as a group would
    # pass without running it.
    set(rest "")
    foreach(case IN LISTS cases_${key})
      # (list(FIND): CTest reads this file without the project's policies.)
      list(FIND costly "${case}" costly_at)
      if(case MATCHES "(^|[./])DISABLED_")
        sorvani_gtest_group_add(script "${case}" "${EXECUTABLE}" "--gtest_filter=${case}"
                                --gtest_also_run_disabled_tests)
        sorvani_gtest_group_props(script "${case}" DISABLED TRUE)
      elseif(costly_at GREATER -1)
        list(REMOVE_ITEM costly "${case}")
        string(MAKE_C_IDENTIFIER "${case}" case_key)
        sorvani_gtest_group_emit(script "${case}" ${cost_${case_key}} "${case}")
      else()
        list(APPEND rest "${case}")
      endif()
    endforeach()
    list(LENGTH rest count)
    if(count EQUAL 0)
      continue()
    endif()
    math(EXPR parts "(${count} + ${_MAX_CASES} - 1) / ${_MAX_CASES}")
    if(parts EQUAL 1)
      sorvani_gtest_group_emit(script "${suite}" 0 ${rest})
      continue()
    endif()
    # Parts of even size, rather than full ones and a short last one.
    math(EXPR size "(${count} + ${parts} - 1) / ${parts}")
    set(part 0)
    while(rest)
      math(EXPR part "${part} + 1")
      list(LENGTH rest left)
      if(left GREATER size)
        list(SUBLIST rest 0 ${size} members)
        list(SUBLIST rest ${size} -1 rest)
      else()
        set(members ${rest})
        set(rest "")
      endif()
      sorvani_gtest_group_emit(script "${suite}:${part}" 0 ${members})
    endwhile()
  endforeach()
  if(costly)
    message(WARNING "${_EXECUTABLE} has no case ${costly}, named in its COSTS")
  endif()
  file(WRITE "${_CTEST_FILE}" "${script}")
endfunction()
