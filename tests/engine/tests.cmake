# The service's own units are tested in-process against its core library.
target_link_libraries(engine_service_units_test PRIVATE zelt_tunneld_core)
# The token tests check what the engine receives with the tunnel service's public key.
target_link_libraries(engine_token_test PRIVATE zelt_access_token)
