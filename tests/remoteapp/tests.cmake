# The fake Remote Desktop client (tests/support/fake_rdp_client): built into the bin folder so
# any test finds it through ZELT_BIN_DIR. Test targets that start it depend on it.
pkg_check_modules(FAKE_RDP_XCB REQUIRED IMPORTED_TARGET xcb)
add_executable(zelt-fake-rdp ${CMAKE_SOURCE_DIR}/tests/support/fake_rdp_client/main.cc)
target_link_libraries(zelt-fake-rdp PRIVATE PkgConfig::FAKE_RDP_XCB)
add_dependencies(platform_x11_windows_test zelt-fake-rdp)
zelt_tests(remoteapp LIBS zelt_client_lib OpenSSL::Crypto)
add_dependencies(remoteapp_monitor_test zelt-fake-rdp)
add_dependencies(remoteapp_app_catalogue_test zelt-cloudd)
add_dependencies(remoteapp_process_helpers_test zelt-fake-rdp)
add_dependencies(remoteapp_launch_test zelt-cloudd zelt-tunneld zelt-node)
# The same units as the server library carries them.
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/env/remoteapp_server_library_test_env.cc
     CONTENT "extern \"C\" const char* const zelt_test_env = \"ZELT_BIN_DIR=${CMAKE_BINARY_DIR}/bin\";\n")
add_executable(remoteapp_server_library_test
               ${CMAKE_CURRENT_SOURCE_DIR}/remoteapp/server/server_library_test.cc
               ${CMAKE_CURRENT_BINARY_DIR}/env/remoteapp_server_library_test_env.cc)
set_target_properties(remoteapp_server_library_test PROPERTIES
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(remoteapp_server_library_test PRIVATE zelt_test_support zelt_server_lib
                      GTest::gmock)
gtest_discover_tests(remoteapp_server_library_test DISCOVERY_MODE PRE_TEST
                     TEST_PREFIX "remoteapp_server." PROPERTIES LABELS remoteapp TIMEOUT 600)
