# The cloud service tests speak to zelt-cloudd with cpp-httplib's client.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(cloudd_cloudd_test PRIVATE PkgConfig::HTTPLIB)
