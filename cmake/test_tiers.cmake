# The tiers of the tests, one CTest label each, so that a run can take what
# it has time and machinery for (`ctest -L unit`, the presets of
# CMakePresets.json, ./test.sh --quick; docs/testing.md):
#   unit      in the test process or a plain child: no pseudo-terminal, no
#             Wine, no network; the test double, tables, checks of files
#   pty       the library and the virtual board on pseudo-terminals, natively
#   e2e       whole programs natively: serio8ctl (its help against the manual
#             page, against boards, browsers, brokers and strangers), and the
#             release zip and the Debian packages built from clones
#   wine      the Windows builds: under Wine, and checks of their files
#   emulated  programs of another architecture under qemu (the ARM builds)
# The 32-bit Windows build is wine alone: whether the 32-bit Wine runs under
# qemu is the machine's kernel's doing, not the test's.
set(SERIO8_TIERS unit pty e2e wine emulated)

# serio8_tier(TIER): the tests this directory has registered so far and
# that have no tier yet are in TIER. Called after each group of a tier, so
# that a directory with tests of two tiers says which are which where they
# are registered. Tests that gtest_discover_tests finds at build time are
# not known here: they take their tier as a property at that call.
function(serio8_tier tier)
  if(NOT tier IN_LIST SERIO8_TIERS)
    message(FATAL_ERROR "serio8_tier: '${tier}' is not a tier (${SERIO8_TIERS})")
  endif()
  get_directory_property(tests TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    if(NOT labels)
      set_tests_properties(${test} PROPERTIES LABELS ${tier})
    endif()
  endforeach()
endfunction()

# enable_testing() for a tree, with the check that every test of the tree
# is in exactly one tier (tests/tiers_check.py); a test without one would
# run in no tier's run, a test in two twice. A macro: enable_testing() in a
# function's scope would not reach the directory.
macro(serio8_enable_testing)
  enable_testing()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME tiers.one_for_each_test
           COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tests/tiers_check.py ${CMAKE_CTEST_COMMAND}
                   ${CMAKE_BINARY_DIR} ${SERIO8_TIERS})
  set_tests_properties(tiers.one_for_each_test PROPERTIES LABELS unit TIMEOUT 60)
endmacro()

# serio8_python_path(): the tests this directory has registered so far find
# the tooling's package (tests/serio8tools) through PYTHONPATH, added to
# their environment. Called once at the end of each directory whose Python
# scripts import it: the scripts stay where their role puts them, with no
# link to the package beside each and no edit of sys.path in each.
function(serio8_python_path)
  get_directory_property(tests TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} ENVIRONMENT environment)
    if(NOT environment MATCHES "(^|;)PYTHONPATH=")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "PYTHONPATH=${CMAKE_SOURCE_DIR}/tests")
    endif()
  endforeach()
endfunction()
