# The library's whole scan against the emulator with one fault injected at a
# time: the values must equal a clean run's.
vorn_test_suite(fault_e2e e2e LIBS nlohmann_json::nlohmann_json NEEDS ${VORN_PROBE_PROGRAMS})
