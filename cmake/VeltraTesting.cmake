# veltra_expect_targets(user lib...): each lib must be a target once the whole
# tree is configured (veltra_check_linked_targets, at the end of the top
# CMakeLists.txt, checks them; targets of later folders count too). A name with
# "::" needs no check: CMake itself refuses one that names no target; the C
# library's parts (dl, m, rt, pthread) are no targets.
function(veltra_expect_targets user)
  foreach(lib IN LISTS ARGN)
    if(NOT lib MATCHES "::" AND NOT lib IN_LIST CMAKE_DL_LIBS AND NOT lib MATCHES "^(m|rt|pthread)$")
      set_property(GLOBAL APPEND PROPERTY VELTRA_EXPECTED_TARGETS "${user}|${lib}")
    endif()
  endforeach()
endfunction()

function(veltra_check_linked_targets)
  get_property(expected GLOBAL PROPERTY VELTRA_EXPECTED_TARGETS)
  foreach(pair IN LISTS expected)
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 user)
    list(GET parts 1 lib)
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "${user} links ${lib}, which is no target of the tree")
    endif()
  endforeach()
endfunction()

# veltra_add_test(NAME name LABEL unit|integration|ui|e2e SOURCES ... LIBS ... [TIMEOUT s] [SHARDS n]
#                 [USER_RIGHTS])
# One GoogleTest binary, registered with CTest as a single test so that a
# fixture that starts a service runs it once per binary. With SHARDS n the
# binary is registered as n tests (name.1 ... name.n) that each run every n-th
# case (GoogleTest's sharding), so a long binary's cases run side by side; each
# shard starts the binary's services once.
#
# Every test runs in a network of its own (tests/support/run_test.cpp), so
# tests run at the same time, in this suite or another one on the machine,
# never meet each other's ports. Each writes its cases' results to
# <build>/test-results/<test>.xml, from which scripts/test.sh lists the
# skipped cases. With USER_RIGHTS the binary runs without root's rights over
# every file even where the tests run as root (for cases about files their
# user cannot read).
set(VELTRA_TEST_RESULTS ${CMAKE_BINARY_DIR}/test-results)

# The sanitizer options of a test's environment: sanitizer builds skip what the
# system libraries do inside themselves (cmake/sanitizers/).
function(veltra_sanitizer_environment out)
  set(env "")
  if(VELTRA_SANITIZE STREQUAL "address")
    # Libraries built without frame pointers need the slow unwinder for a
    # suppression to see who allocated.
    list(APPEND env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/sanitizers/lsan.supp"
      "ASAN_OPTIONS=fast_unwind_on_malloc=0")
  elseif(VELTRA_SANITIZE STREQUAL "thread")
    # GSlice hands memory between threads through locks the sanitizer cannot see.
    list(APPEND env "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/sanitizers/tsan.supp"
      "G_SLICE=always-malloc")
  endif()
  set(${out} "${env}" PARENT_SCOPE)
endfunction()

# The CTest environment of the tests: source and program folders, sanitizer options.
function(veltra_test_environment out)
  veltra_sanitizer_environment(sanitizers)
  set(env "VELTRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};VELTRA_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  list(APPEND env ${sanitizers})
  set(${out} "${env}" PARENT_SCOPE)
endfunction()

# veltra_leak_check_skips_tls(test [CLIENT]): after a WebKit page has loaded,
# the leak checker of the toolchain's address sanitizer (GCC 12's) reads a
# broken range from a thread's dynamic TLS at exit and crashes ("Tracer caught
# signal 11"). The leak check of a process that shows a page therefore skips
# thread-local storage: the test's own, or with CLIENT only that of the clients
# it starts (tests/client/client_harness.cpp), as the test process keeps
# libraries' per-thread state there that is no leak. cmake/sanitizers/lsan.supp
# names what WebKit and the C library's loader then seem to leak, being held
# only there.
function(veltra_leak_check_skips_tls test)
  cmake_parse_arguments(L "CLIENT" "" "" ${ARGN})
  if(VELTRA_SANITIZE STREQUAL "address")
    get_test_property(${test} ENVIRONMENT env)
    if(L_CLIENT)
      list(FILTER env INCLUDE REGEX "^LSAN_OPTIONS=")
      list(TRANSFORM env REPLACE "^LSAN_OPTIONS=(.*)$" "VELTRA_CLIENT_LSAN_OPTIONS=\\1:use_tls=0")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${env}")
    else()
      list(TRANSFORM env REPLACE "^(LSAN_OPTIONS=.*)$" "\\1:use_tls=0")
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
    endif()
  endif()
endfunction()

# veltra_test_timeout(out seconds): a test's time limit in this build. A
# sanitizer build runs several times slower; a time limit is only for hangs.
function(veltra_test_timeout out seconds)
  if(VELTRA_SANITIZE)
    math(EXPR seconds "${seconds} * 3")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

function(veltra_register_test test target label timeout env)
  veltra_test_timeout(timeout ${timeout})
  add_test(NAME ${test} COMMAND veltra_run_test $<TARGET_FILE:${target}> --gtest_color=no
    --gtest_output=xml:${VELTRA_TEST_RESULTS}/${test}.xml)
  set_tests_properties(${test} PROPERTIES LABELS ${label} TIMEOUT ${timeout} ENVIRONMENT "${env}")
endfunction()

function(veltra_add_test)
  cmake_parse_arguments(T "USER_RIGHTS" "NAME;LABEL;TIMEOUT;SHARDS" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  veltra_expect_targets(${T_NAME} ${T_LIBS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} veltra_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  veltra_test_environment(T_ENV)
  if(T_USER_RIGHTS)
    list(APPEND T_ENV VELTRA_USER_RIGHTS=1)
  endif()
  if(NOT T_SHARDS)
    veltra_register_test(${T_NAME} ${T_NAME} ${T_LABEL} ${T_TIMEOUT} "${T_ENV}")
    return()
  endif()
  foreach(index RANGE 1 ${T_SHARDS})
    math(EXPR shard "${index} - 1")
    veltra_register_test(${T_NAME}.${index} ${T_NAME} ${T_LABEL} ${T_TIMEOUT}
      "${T_ENV};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()
