# The whole system on one machine: the demo's Remote Desktop host, and a real Remote Desktop
# login through the tunnel (root only).
zelt_tests(e2e_rdp LIBS zelt_demo_rdphost_core)
