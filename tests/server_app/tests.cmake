# The server program's tests: its windows offscreen in the test process against real services,
# and the programs themselves as separate processes.
if(TARGET zelt_server_windows)
  zelt_tests(server_app LIBS zelt_server_windows ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  # Writes a login history into the client's database, so a zelt_client process logs in by
  # itself in the end-to-end test.
  add_executable(zelt_fixture_client_login ${CMAKE_CURRENT_LIST_DIR}/fixture_client_login.cc)
  target_link_libraries(zelt_fixture_client_login PRIVATE zelt_client_lib)
  set_target_properties(zelt_fixture_client_login
                        PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  file(GLOB _server_app_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cc")
  foreach(file ${_server_app_tests})
    get_filename_component(name ${file} NAME_WE)
    add_dependencies(server_app_${name} zelt_server zelt_client zelt-tunneld zelt-cloudd netsh zelt-rdp-standin
                     zelt_fixture_client_login)
  endforeach()
endif()
