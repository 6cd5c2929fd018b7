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

# veltra_add_test(NAME name LABEL unit|integration|ui|e2e SOURCES ... LIBS ... [TIMEOUT s])
# One GoogleTest binary, registered with CTest as a single test so that a
# fixture that starts a service runs it once per binary.
function(veltra_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  veltra_expect_targets(${T_NAME} ${T_LIBS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} veltra_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  set(T_ENV "VELTRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};VELTRA_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  # Sanitizer builds skip what the system libraries do inside themselves (cmake/sanitizers/).
  if(VELTRA_SANITIZE STREQUAL "address")
    # Libraries built without frame pointers need the slow unwinder for a
    # suppression to see who allocated.
    list(APPEND T_ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/sanitizers/lsan.supp"
      "ASAN_OPTIONS=fast_unwind_on_malloc=0")
  elseif(VELTRA_SANITIZE STREQUAL "thread")
    # GSlice hands memory between threads through locks the sanitizer cannot see.
    list(APPEND T_ENV "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/sanitizers/tsan.supp"
      "G_SLICE=always-malloc")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
endfunction()
