# The main program's OBD service: the request table and dispatcher on a fake
# library object, the service and its thread, and end to end against the
# emission library and the VCI emulator.
if(TARGET velorumcore)
    vorn_test_suite(obd_service unit LIBS velorumcore)
endif()
if(TARGET velorumcore)
    vorn_test_suite(obd_service_e2e e2e LIBS velorumcore nlohmann_json::nlohmann_json
        NEEDS vci-emulator ZarvoEmission)
endif()
if(TARGET velorumcore)
    vorn_test_suite(obd_simulator unit LIBS velorumcore)
endif()
