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
