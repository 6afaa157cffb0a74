# Helpers shared by every folder's CMakeLists.txt.

# zelt_module([CLIENT_ONLY a.cc ...] [SERVER_ONLY b.cc ...])
# Adds every *.cc of the calling folder to both zelt libraries, except the files named
# client-only or server-only. New files are picked up on the next build.
function(zelt_module)
  cmake_parse_arguments(M "" "" "CLIENT_ONLY;SERVER_ONLY" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  list(TRANSFORM M_CLIENT_ONLY PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  list(TRANSFORM M_SERVER_ONLY PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  set(client ${srcs})
  set(server ${srcs})
  if(M_SERVER_ONLY)
    list(REMOVE_ITEM client ${M_SERVER_ONLY})
  endif()
  if(M_CLIENT_ONLY)
    list(REMOVE_ITEM server ${M_CLIENT_ONLY})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZELT_CLIENT_SOURCES ${client})
  set_property(GLOBAL APPEND PROPERTY ZELT_SERVER_SOURCES ${server})
endfunction()

# The two libraries: the same sources compiled twice, ZELT_SERVER_LIB selecting the server
# constants.
function(zelt_add_libraries)
  get_property(client GLOBAL PROPERTY ZELT_CLIENT_SOURCES)
  get_property(server GLOBAL PROPERTY ZELT_SERVER_SOURCES)
  # An empty unit keeps a library valid while a folder has no sources yet.
  set(stub ${CMAKE_BINARY_DIR}/zelt_lib_stub.cc)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// generated\n")
  foreach(kind client server)
    set(lib zelt_${kind}_lib)
    add_library(${lib} SHARED ${stub} ${${kind}})
    target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${lib}
      PUBLIC zelt_platform zelt_engine PkgConfig::JSONCPP Threads::Threads
      PRIVATE zelt_sqlite3mc OpenSSL::Crypto)
  endforeach()
  target_compile_definitions(zelt_client_lib PUBLIC ZELT_CLIENT_LIB=1)
  target_compile_definitions(zelt_server_lib PUBLIC ZELT_SERVER_LIB=1)
endfunction()

# zelt_tests(<folder> LIBS lib... [ENVIRONMENT VAR=value ...])
# Every tests/<folder>/*_test.cc becomes one executable; its cases are registered with ctest.
# The environment is compiled into the executable (test_main.cc sets what is not set yet), so
# running a test binary by hand behaves as under ctest.
function(zelt_tests folder)
  cmake_parse_arguments(T "" "" "LIBS;ENVIRONMENT" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cc")
  set(env "ZELT_BIN_DIR=${CMAKE_BINARY_DIR}/bin" "ZELT_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_ENVIRONMENT})
  string(JOIN "\\n" env_text ${env})
  foreach(file ${files})
    get_filename_component(name ${file} NAME_WE)
    set(exe ${folder}_${name})
    set(env_source ${CMAKE_CURRENT_BINARY_DIR}/env/${exe}_env.cc)
    file(CONFIGURE OUTPUT ${env_source}
         CONTENT "extern \"C\" const char* const zelt_test_env = \"${env_text}\";\n")
    add_executable(${exe} ${file} ${env_source})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${exe} PRIVATE zelt_test_support ${T_LIBS} GTest::gmock)
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${folder}."
      PROPERTIES LABELS ${folder} TIMEOUT 600)
  endforeach()
endfunction()

# zelt_bench(<name> <file> LIBS lib...): a Google Benchmark program in build/bench/.
function(zelt_bench name file)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  add_executable(${name} ${file})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
