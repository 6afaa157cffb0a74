# zelt-rdphost: the pure units (RemoteApp orders, window orders, the allow-list), the daemon on a
# loopback port, and (root only) real xfreerdp and xfreerdp3 clients showing a published program
# of ours as RemoteApp windows on their own Xvfb.
set(_rdphost_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(zelt-rdphost-pattern-app ${_rdphost_dir}/pattern_app.cc)
target_include_directories(zelt-rdphost-pattern-app PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(zelt-rdphost-pattern-app PRIVATE X11)
set_target_properties(zelt-rdphost-pattern-app PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                          ${CMAKE_BINARY_DIR}/tests)

file(GLOB _rdphost_tests CONFIGURE_DEPENDS "${_rdphost_dir}/*_test.cc")
set(_rdphost_env "ZELT_BIN_DIR=${CMAKE_BINARY_DIR}/bin" "ZELT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                 "ZELT_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/tests")
string(JOIN "\\n" _rdphost_env_text ${_rdphost_env})
foreach(file ${_rdphost_tests})
  get_filename_component(name ${file} NAME_WE)
  set(exe rdphost_${name})
  set(env_source ${CMAKE_CURRENT_BINARY_DIR}/env/${exe}_env.cc)
  file(CONFIGURE OUTPUT ${env_source}
       CONTENT "extern \"C\" const char* const zelt_test_env = \"${_rdphost_env_text}\";\n")
  add_executable(${exe} ${file} ${env_source})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${exe} PRIVATE zelt_test_support zelt_rdphost_core GTest::gmock)
  add_dependencies(${exe} zelt-rdphost zelt-rdphost-pattern-app)
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST TEST_PREFIX "rdphost."
                       PROPERTIES LABELS rdphost TIMEOUT 600)
endforeach()

# The whole-process benchmark's probe (bench/rdphost_bench.sh runs it).
add_executable(zelt-rdphost-probe ${CMAKE_SOURCE_DIR}/bench/rdphost_probe.cc)
target_include_directories(zelt-rdphost-probe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(zelt-rdphost-probe PRIVATE zelt_platform X11 Xtst Threads::Threads)
set_target_properties(zelt-rdphost-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                   ${CMAKE_BINARY_DIR}/bench)
