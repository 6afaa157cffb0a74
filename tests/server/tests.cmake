zelt_tests(server LIBS zelt_server_lib)
