# SQLite3 Multiple Ciphers, built from the amalgamation that scripts/setup unpacks.
file(GLOB _mc_dirs LIST_DIRECTORIES true "${ZELT_DEPS_DIR}/sqlite3mc-*")
list(SORT _mc_dirs)
list(POP_BACK _mc_dirs SQLITE3MC_DIR)
if(NOT SQLITE3MC_DIR OR NOT EXISTS "${SQLITE3MC_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLite3 Multiple Ciphers not found under ${ZELT_DEPS_DIR}: run scripts/setup")
endif()
add_library(zelt_sqlite3mc STATIC "${SQLITE3MC_DIR}/sqlite3.c")
target_include_directories(zelt_sqlite3mc SYSTEM PUBLIC "${SQLITE3MC_DIR}")
target_compile_definitions(zelt_sqlite3mc PUBLIC
  SQLITE_THREADSAFE=1
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_OMIT_DEPRECATED
  SQLITE_ENABLE_COLUMN_METADATA
  SQLITE_USER_AUTHENTICATION=0
  HAVE_USLEEP=1
  SQLITE_DEFAULT_FILE_PERMISSIONS=0600
  CODEC_TYPE=CODEC_TYPE_AES128)
target_compile_options(zelt_sqlite3mc PRIVATE -w -O2)
target_link_libraries(zelt_sqlite3mc PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
