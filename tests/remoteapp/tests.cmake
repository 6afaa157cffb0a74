zelt_tests(remoteapp LIBS zelt_client_lib)
