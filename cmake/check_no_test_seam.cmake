# cmake -DMODULE=<file> -P check_no_test_seam.cmake
# Fails when the module file carries any piece of the test seam: the
# environment variables it reads, or the names of its switches, fault sites
# and resets. The shipped module must have none; the seamed variant, which
# ctest checks the same way expecting failure, shows that the check sees them.
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "no module at ${MODULE}")
endif()
file(STRINGS "${MODULE}" seam_strings REGEX "ZRV_TEST_|zrv_test_|test_seam")
if(seam_strings)
  list(LENGTH seam_strings count)
  list(SUBLIST seam_strings 0 5 shown)
  message(FATAL_ERROR "${MODULE} carries ${count} string(s) of the test seam, e.g. ${shown}")
endif()
message(STATUS "${MODULE}: no test seam")
