# Publishing and the server's cloud calls; the cloud tests run the real zelt-cloudd.
zelt_tests(server_publish LIBS zelt_server_lib)
foreach(_t publish_test server_cloud_test upload_part_test)
  if(TARGET server_publish_${_t})
    add_dependencies(server_publish_${_t} zelt-cloudd)
  endif()
endforeach()
