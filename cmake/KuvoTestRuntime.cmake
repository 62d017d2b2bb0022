# The runtime every x86_64 test runs in (private display, the project's Wine prefix with its
# booted server, the desktop keeper), as a CTest fixture: "ctest -R NAME" starts it before
# the one test and stops it after, and the whole suite shares one. The scripts are in
# cmake/ctest-runtime.sh; what this file adds is the fixture's two tests and the functions
# that give a test the fixture and the environment.

# Each build folder's tests have a display number of their own, above the numbers that the
# ./kuvo commands take (90 to 199), so that runs of several worktrees do not meet.
string(MD5 kuvo_dir_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${kuvo_dir_hash}" 0 4 kuvo_dir_hash)
math(EXPR kuvo_default_display "0x${kuvo_dir_hash} % 300 + 200")
set(KUVO_TEST_DISPLAY ${kuvo_default_display} CACHE STRING "The X display number of the tests' private Xvfb")

get_filename_component(KUVO_BUILD_ROOT "${CMAKE_BINARY_DIR}" DIRECTORY)
set(kuvo_runtime_state "${CMAKE_BINARY_DIR}/ctest-runtime")
add_test(NAME kuvo.runtime.start
  COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/ctest-runtime.sh start ${kuvo_runtime_state}
          --root ${KUVO_BUILD_ROOT} --prefix ${KUVO_WINEPREFIX} --display ${KUVO_TEST_DISPLAY}
          --wine ${KUVO_WINE64} --keeper $<TARGET_FILE:kuvosim>)
set_tests_properties(kuvo.runtime.start PROPERTIES FIXTURES_SETUP kuvo_runtime TIMEOUT 300)
add_test(NAME kuvo.runtime.stop COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/ctest-runtime.sh stop ${kuvo_runtime_state})
set_tests_properties(kuvo.runtime.stop PROPERTIES FIXTURES_CLEANUP kuvo_runtime TIMEOUT 120)

# What a test under Wine needs besides the loader: the display, the prefix, quiet Wine, and no
# Mono or Gecko installer when a program makes Wine create the prefix (one group of disabled
# libraries: a semicolon would have to survive two property lists). A test that wants Wine's
# heap checks sets WINEDEBUG through ENVIRONMENT_MODIFICATION, which applies after this.
set(KUVO_TEST_ENVIRONMENT
  "DISPLAY=:${KUVO_TEST_DISPLAY}"
  "WINEPREFIX=${KUVO_WINEPREFIX}"
  "WINEARCH=win64"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d"
  "KUVO_WINE=${KUVO_WINE64}")

# kuvo_test_uses_runtime(TEST...): tests of add_test in the current folder require the fixture
# and get the environment.
function(kuvo_test_uses_runtime)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED kuvo_runtime ENVIRONMENT "${KUVO_TEST_ENVIRONMENT}")
endfunction()

# kuvo_discovered_tests_use_runtime(DIR...): the same for every test that gtest_discover_tests
# finds in the folders DIR (and below) when ctest reads the list. Those tests exist only at
# that time, so an include file set on the folder (after GoogleTest's own) sets them there.
function(kuvo_discovered_tests_use_runtime)
  foreach(dir ${ARGN})
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      kuvo_discovered_tests_use_runtime(${subdirs})
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    string(MD5 name "${dir}")
    set(file "${CMAKE_BINARY_DIR}/ctest-runtime-${name}.cmake")
    file(WRITE "${file}"
      "# Written by cmake/KuvoTestRuntime.cmake: the runtime fixture for the discovered tests.\n"
      "foreach(target ${targets})\n"
      "  if(DEFINED \${target}_TESTS)\n"
      "    set_tests_properties(\${\${target}_TESTS} PROPERTIES FIXTURES_REQUIRED kuvo_runtime\n"
      "                         ENVIRONMENT \"${KUVO_TEST_ENVIRONMENT}\")\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endforeach()
endfunction()
