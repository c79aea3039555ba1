# The Bluetooth multiplexer: its core on its own, then with the iWRAP module
# emulator on a pty.
if(TARGET tethracore)
    vorn_test_suite(tethra unit LIBS tethracore)
endif()
if(TARGET tethracore AND TARGET iwrap-emulator)
    vorn_test_suite(tethra_e2e e2e LIBS tethracore nlohmann_json::nlohmann_json
        NEEDS iwrap-emulator vci-emulator)
endif()
if(TARGET iwrapemu)
    vorn_test_suite(iwrap_emulator unit LIBS iwrapemu)
endif()
if(TARGET tethra AND TARGET iwrap-emulator)
    vorn_test_suite(tethra_app e2e LIBS tethracore nlohmann_json::nlohmann_json
        NEEDS tethra iwrap-emulator)
endif()
if(TARGET tethraui)
    vorn_test_suite(tethra_gui gui LIBS tethraui)
endif()
if(TARGET tethra AND TARGET iwrap-emulator)
    vorn_test_suite(tethra_path e2e LIBS nlohmann_json::nlohmann_json
        NEEDS tethra iwrap-emulator vci-emulator ZarvoEmission eobd-probe)
endif()
