# The fault matrix: the whole stack against the VCI emulator with each fault
# it can inject. faults_library drives the library through eobd-probe (scans
# of the kept CAN car, clean and faulty side by side); faults_service runs the
# main program's OBD service on the real library. Every case is a test of its
# own so that ctest runs them in parallel.
vorn_test_suite(faults_library faults LIBS nlohmann_json::nlohmann_json NEEDS ${VORN_PROBE_PROGRAMS})
if(TARGET velorumcore)
    vorn_test_suite(faults_service faults LIBS velorumcore nlohmann_json::nlohmann_json
        NEEDS vci-emulator ZarvoEmission)
endif()
# The report's files on a really full disk (a small tmpfs the test mounts).
if(TARGET velorumui)
    vorn_test_suite(faults_output faults LIBS velorumui)
endif()
