# The whole system on one machine: the demo's Remote Desktop host, a real Remote Desktop login
# through the tunnel (root only) with the demo's server side as a process of its own, and the
# demo's refusals of what it cannot run with.
zelt_tests(e2e_rdp LIBS zelt_client_lib zelt_demo_rdphost_core)
add_dependencies(e2e_rdp_real_login_test zelt-demo-rdphost zelt-demo-server zelt-tunneld
                 zelt-cloudd)
add_test(NAME e2e_rdp.demo_bad_input
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/demo_bad_input.sh ${CMAKE_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_rdp.demo_bad_input PROPERTIES LABELS e2e_rdp TIMEOUT 300)
add_test(NAME e2e_rdp.demo_walkthrough
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/demo_walkthrough.sh ${CMAKE_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_rdp.demo_walkthrough PROPERTIES LABELS e2e_rdp TIMEOUT 600)
