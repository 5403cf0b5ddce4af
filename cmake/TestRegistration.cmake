# How tests are registered so that one that did not run never shows as passed:
# ctest reports it as "Skipped", and scripts/test.sh names every skip and fails
# on it (unless QEL_ALLOW_SKIPS=1).
#
# GoogleTest cases registered with gtest_discover_tests need nothing here:
# CMake's GoogleTest module gives each one SKIP_REGULAR_EXPRESSION
# "\[  SKIPPED \]", so a GTEST_SKIP shows as Skipped.

# The exit status of a test that cannot run here at all (no root, no SDK...).
set(QEL_SKIP_EXIT_CODE 77)

# The end of node:test's TAP report when some test skipped ({ skip }, t.skip())
# or was left as todo while none failed. ctest lets a matched skip expression
# win over a failing exit status, so the expressions ask for "fail 0" and
# "cancelled 0" too: a file with a failure and a skip stays a failure.
set(QEL_NODE_SKIP_EXPRESSIONS
  "# fail 0\n# cancelled 0\n# skipped [1-9]"
  "# fail 0\n# cancelled 0\n# skipped [0-9]+\n# todo [1-9]")

# qel_add_node_test(<name> <file or folder> [WORKING_DIRECTORY <dir>])
#
# A node:test file is run by node itself rather than by `node --test`, whose
# runner turns the file's own exit status into a failure: so a file that
# exits with 77 (after saying why) is reported as Skipped. A folder is run
# with `node --test`, which picks up every *.test.mjs in it. Both report in
# TAP, whose summary marks skips inside (QEL_NODE_SKIP_EXPRESSIONS). Further
# properties (LABELS, TIMEOUT, ENVIRONMENT...) are set by the caller. Without
# node (QEL_NODE) the test is listed as skipped.
function(qel_add_node_test name path)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "WORKING_DIRECTORY" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qel_add_node_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT QEL_NODE)
    qel_add_unavailable_test(${name} "needs node (scripts/install-deps.sh)")
    return()
  endif()
  if(IS_DIRECTORY ${path})
    set(command ${QEL_NODE} --test --test-reporter=tap ${path})
  else()
    set(command ${QEL_NODE} --test-reporter=tap ${path})
  endif()
  if(arg_WORKING_DIRECTORY)
    add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  else()
    add_test(NAME ${name} COMMAND ${command})
  endif()
  set_tests_properties(${name} PROPERTIES
    SKIP_RETURN_CODE ${QEL_SKIP_EXIT_CODE}
    SKIP_REGULAR_EXPRESSION "${QEL_NODE_SKIP_EXPRESSIONS}")
endfunction()

# qel_add_unavailable_test(<name> <reason> [<property> <value>...])
#
# A test this build cannot have (say, the Windows window program without the
# WebView2 SDK) still appears under its own name, as Skipped with the reason,
# instead of silently leaving the count.
function(qel_add_unavailable_test name reason)
  add_test(NAME ${name}
    COMMAND sh -c "printf 'skip: %s\\n' \"$1\"; exit ${QEL_SKIP_EXIT_CODE}" sh "${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${QEL_SKIP_EXIT_CODE} ${ARGN})
endfunction()
