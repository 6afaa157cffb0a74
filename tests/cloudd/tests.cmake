# The cloud service tests speak to zelt-cloudd with cpp-httplib's client and prepare their
# PostgreSQL databases with libpq.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(TEST_LIBPQ REQUIRED IMPORTED_TARGET libpq)
foreach(test cloudd_cloudd_test cloudd_hardening_test cloudd_access_test cloudd_tls_test)
  if(TARGET ${test})
    target_link_libraries(${test} PRIVATE PkgConfig::HTTPLIB PkgConfig::TEST_LIBPQ)
    add_dependencies(${test} zelt-cloudd)
  endif()
endforeach()
# The HTTPS test uses cpp-httplib's TLS client.
if(TARGET cloudd_tls_test)
  target_link_libraries(cloudd_tls_test PRIVATE OpenSSL::SSL)
endif()
