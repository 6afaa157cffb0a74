# The Debian packages, built and unpacked by a script (needs cpack and dpkg-deb).
add_test(NAME packaging.debs
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_packages.sh ${CMAKE_BINARY_DIR})
set_tests_properties(packaging.debs PROPERTIES LABELS packaging TIMEOUT 600)
