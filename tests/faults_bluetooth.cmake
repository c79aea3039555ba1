# The fault matrix of the Bluetooth path: the emission library (through
# eobd-probe) and the main program's OBD service through tethra, the iWRAP
# module emulator and the VCI emulator, with the radio link or the module's
# line lost part-way.
if(TARGET tethra AND TARGET iwrap-emulator AND TARGET velorumcore)
    vorn_test_suite(faults_bluetooth faults LIBS velorumcore nlohmann_json::nlohmann_json
        NEEDS tethra iwrap-emulator vci-emulator ZarvoEmission eobd-probe)
endif()
