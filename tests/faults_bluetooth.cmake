# The fault matrix of the Bluetooth path: the emission library through
# tethra, the iWRAP module emulator and the VCI emulator, with the radio link
# or the module's line lost part-way.
if(TARGET tethra AND TARGET iwrap-emulator)
    vorn_test_suite(faults_bluetooth faults LIBS nlohmann_json::nlohmann_json
        NEEDS tethra iwrap-emulator vci-emulator ZarvoEmission eobd-probe)
endif()
