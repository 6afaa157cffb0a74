# The Debian packages (needs cpack and dpkg-deb): built once into the build folder, then
# unpacked and checked, run through lintian, and installed, upgraded and removed in a
# throwaway root (as root only).
set(_zelt_debs ${CMAKE_BINARY_DIR}/packaging-test)
add_test(NAME packaging.build
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build_packages.sh ${CMAKE_BINARY_DIR} ${_zelt_debs})
set_tests_properties(packaging.build PROPERTIES FIXTURES_SETUP zelt_debs LABELS packaging
  TIMEOUT 900)
add_test(NAME packaging.debs
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_packages.sh ${CMAKE_BINARY_DIR} ${_zelt_debs})
add_test(NAME packaging.lintian
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/lintian_packages.sh ${_zelt_debs})
add_test(NAME packaging.install_cycle
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_cycle.sh ${_zelt_debs})
set_tests_properties(packaging.debs packaging.lintian packaging.install_cycle PROPERTIES
  FIXTURES_REQUIRED zelt_debs LABELS packaging TIMEOUT 600 SKIP_RETURN_CODE 77)
