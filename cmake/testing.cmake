# GoogleTest: Debian's package natively; for the cross build, compiled from Debian's source
# package with the cross compiler.
include(GoogleTest)
if(CMAKE_CROSSCOMPILING)
  set(PATCHER_GTEST_SRC /usr/src/googletest/googletest)
  add_library(gtest_cross STATIC "${PATCHER_GTEST_SRC}/src/gtest-all.cc")
  target_include_directories(gtest_cross SYSTEM PUBLIC "${PATCHER_GTEST_SRC}/include" PRIVATE "${PATCHER_GTEST_SRC}")
  target_compile_features(gtest_cross PUBLIC cxx_std_20)
  add_library(gtest_cross_main STATIC "${PATCHER_GTEST_SRC}/src/gtest_main.cc")
  target_link_libraries(gtest_cross_main PUBLIC gtest_cross)
  add_library(GTest::gtest ALIAS gtest_cross)
  add_library(GTest::gtest_main ALIAS gtest_cross_main)
else()
  find_package(GTest REQUIRED)
endif()

# One test binary per subsystem, discovered when ctest runs (under Wine for the cross build).
function(patcher_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_support GTest::gtest_main patcher_warnings)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ENVIRONMENT "PATCHER_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
endfunction()

# An integration suite: `python3 -m unittest -v MODULE` run from the calling folder, with the
# build's executables named by PATCHER_BIN_DIR. NAME defaults to the module, TIMEOUT (seconds) to
# 600; ENVIRONMENT adds VAR=value entries. The interpreter goes by path, not as the imported
# target: ctest puts the cross-compiling emulator in front of target commands, and Wine running a
# Linux program loses its exit status, so a failing suite passed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(patcher_add_python_test module)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT T_NAME)
    set(T_NAME ${module})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${T_NAME}
           COMMAND "${Python3_EXECUTABLE}" -m unittest -v ${module}
           WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  # PATCHER_PROJECT_VERSION: what --version must print.
  set(environment "PATCHER_BIN_DIR=${CMAKE_BINARY_DIR}/bin" "PATCHER_PROJECT_VERSION=${PROJECT_VERSION}"
                  ${T_ENVIRONMENT})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${T_TIMEOUT})
endfunction()
