# The cross-library test: the server side runs as its own program on the server library, the
# test itself on the client library.
add_executable(zelt-e2e-publish-host ${CMAKE_CURRENT_SOURCE_DIR}/e2e_publish/publish_host.cc
               ${CMAKE_CURRENT_SOURCE_DIR}/support/test_env.cc)
target_include_directories(zelt-e2e-publish-host PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(zelt-e2e-publish-host PRIVATE zelt_server_lib)
set_target_properties(zelt-e2e-publish-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_BINARY_DIR}/bin)
zelt_tests(e2e_publish LIBS zelt_client_lib OpenSSL::Crypto)
add_dependencies(e2e_publish_e2e_publish_test zelt-e2e-publish-host zelt-cloudd zelt-tunneld)
