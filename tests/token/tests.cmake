# Access tokens: signing, verifying and the key files, without any service.
zelt_tests(token LIBS zelt_access_token)
