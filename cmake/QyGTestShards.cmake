# Run after a test binary is linked (cmake -P): lists its GoogleTest cases
# and writes a CTest file that runs them in a few processes ("shards")
# instead of one process per case. Each shard runs through
# tests/run_shard.sh, which names the failing cases in its output.
#   EXE     the test binary
#   PARAMS  a file setting NAME (the test name prefix), SHARDS (how many),
#           RUNNER (the runner command, a list), PROPERTIES (CTest
#           properties of every shard), WEIGHT (seconds a case costs, for
#           CTest's scheduling), and GROUPS: a list of
#           "name|suite-regex|runner-flags|properties" entries whose suites
#           get a shard of their own (a shared server's lock, a retry)
#   OUT     the CTest file to write
cmake_minimum_required(VERSION 3.25)
include(${PARAMS})

execute_process(COMMAND ${EXE} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}${listing_err}")
endif()

# Suites in listing order, each with its cases.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" id)
    list(APPEND suites "${suite}")
    set(cases_${id} "")
  elseif(line MATCHES "^  ([^ ]+)$" AND suite)
    list(APPEND cases_${id} "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(out "# Generated from ${EXE} by QyGTestShards.cmake.\n")
set(total_cases 0)

# add_shard(NAME FILTER COUNT FLAGS PROPS)
macro(add_shard name filter count flags props)
  math(EXPR cost "${count} * ${WEIGHT}")
  string(APPEND out "add_test([=[${name}]=]")
  foreach(arg IN LISTS RUNNER ${flags})
    string(APPEND out " [=[${arg}]=]")
  endforeach()
  string(REGEX REPLACE ":$" "" shard_filter "${filter}")
  string(APPEND out " -- [=[${EXE}]=] [=[--gtest_filter=${shard_filter}]=])\n")
  string(APPEND out "set_tests_properties([=[${name}]=] PROPERTIES COST ${cost} SKIP_RETURN_CODE 77")
  foreach(p IN LISTS PROPERTIES ${props})
    string(APPEND out " [=[${p}]=]")
  endforeach()
  string(APPEND out ")\n")
  math(EXPR total_cases "${total_cases} + ${count}")
endmacro()

# Groups first: their suites leave the common pool.
set(pool ${suites})
foreach(group IN LISTS GROUPS)
  string(REPLACE "|" ";" parts "${group}")
  list(GET parts 0 gname)
  list(GET parts 1 gregex)
  list(GET parts 2 gflags)
  list(GET parts 3 gprops)
  string(REPLACE "," ";" gflags "${gflags}")
  string(REPLACE "," ";" gprops "${gprops}")
  set(filter "")
  set(count 0)
  foreach(s IN LISTS suites)
    if(s MATCHES "${gregex}" AND s IN_LIST pool)
      string(MAKE_C_IDENTIFIER "${s}" id)
      list(LENGTH cases_${id} n)
      math(EXPR count "${count} + ${n}")
      string(APPEND filter "${s}.*:")
      list(REMOVE_ITEM pool "${s}")
    endif()
  endforeach()
  if(count GREATER 0)
    add_shard("${NAME}.${gname}" "${filter}" ${count} gflags gprops)
  endif()
endforeach()

# The rest: cases of the pool spread over SHARDS shards of about equal case
# count, a suite's cases kept together unless the suite alone is bigger than
# a shard.
set(pool_cases "")
foreach(s IN LISTS pool)
  string(MAKE_C_IDENTIFIER "${s}" id)
  foreach(c IN LISTS cases_${id})
    list(APPEND pool_cases "${s}.${c}")
  endforeach()
endforeach()
list(LENGTH pool_cases n_pool)
if(n_pool GREATER 0)
  set(shards ${SHARDS})
  if(shards GREATER n_pool)
    set(shards ${n_pool})
  endif()
  math(EXPR per "(${n_pool} + ${shards} - 1) / ${shards}")
  set(index 0)
  set(filter "")
  set(count 0)
  set(prev_suite "")
  foreach(full IN LISTS pool_cases)
    string(REGEX REPLACE "\\.[^.]*$" "" s "${full}")
    # A shard closes at a suite boundary once full, or mid-suite when the
    # suite would overrun it by half a shard.
    math(EXPR limit "${per} + ${per} / 2")
    if(count GREATER_EQUAL per AND (NOT s STREQUAL prev_suite OR count GREATER_EQUAL limit))
      math(EXPR index "${index} + 1")
      add_shard("${NAME}.${index}" "${filter}" ${count} "" "")
      set(filter "")
      set(count 0)
    endif()
    string(APPEND filter "${full}:")
    math(EXPR count "${count} + 1")
    set(prev_suite "${s}")
  endforeach()
  math(EXPR index "${index} + 1")
  add_shard("${NAME}.${index}" "${filter}" ${count} "" "")
endif()

file(WRITE "${OUT}" "${out}")
