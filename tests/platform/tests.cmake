# The stand-in Remote Desktop host is started by its test.
add_dependencies(platform_recorded_host_test zelt-rdp-standin)
