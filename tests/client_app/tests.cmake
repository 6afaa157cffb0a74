# The client program's tests: its windows offscreen in the test process against real services,
# and the program itself as separate processes.
if(ZELT_BUILD_GUI)
  zelt_tests(client_app LIBS zelt_client_windows OpenSSL::Crypto ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  file(GLOB _client_app_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cc")
  foreach(file ${_client_app_tests})
    get_filename_component(name ${file} NAME_WE)
    add_dependencies(client_app_${name} zelt_client zelt-tunneld zelt-cloudd zelt-node nssm32.exe zelt-fake-rdp)
  endforeach()
endif()
