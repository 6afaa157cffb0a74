zelt_tests(server LIBS zelt_server_lib OpenSSL::Crypto)

# Fixture programs of the server tests, built beside the test programs.
add_executable(zelt_fixture_rdp_service ${CMAKE_CURRENT_LIST_DIR}/fixture_rdp_service.cc)
target_link_libraries(zelt_fixture_rdp_service PRIVATE zelt_platform)
add_executable(zelt_fixture_service_ctl ${CMAKE_CURRENT_LIST_DIR}/fixture_service_ctl.cc)
target_link_libraries(zelt_fixture_service_ctl PRIVATE zelt_server_lib)
set_target_properties(zelt_fixture_rdp_service zelt_fixture_service_ctl
                      PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# What the server tests start: the fixtures, the netsh helper, the tunnel service and node.
file(GLOB _server_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cc")
foreach(file ${_server_tests})
  get_filename_component(name ${file} NAME_WE)
  add_dependencies(server_${name} zelt_fixture_rdp_service zelt_fixture_service_ctl netsh
                   zelt-tunneld zelt-node)
endforeach()
