# The service's own units are tested in-process against its core library.
target_link_libraries(engine_service_units_test PRIVATE zelt_tunneld_core)
