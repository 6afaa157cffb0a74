# A program the re-keying test kills in the middle of its work. It uses the SQLite inside the
# client library (its header only, never a second copy of the library).
add_executable(store_rekey_crash_child ${CMAKE_CURRENT_LIST_DIR}/rekey_crash_child.cc)
set_target_properties(store_rekey_crash_child PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(store_rekey_crash_child PRIVATE zelt_client_lib)
target_include_directories(store_rekey_crash_child SYSTEM PRIVATE
  $<TARGET_PROPERTY:zelt_sqlite3mc,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(store_rekey_crash_child PRIVATE
  $<TARGET_PROPERTY:zelt_sqlite3mc,INTERFACE_COMPILE_DEFINITIONS>)
add_dependencies(store_database_key_test store_rekey_crash_child)
