# The main program's OBD service: the request table and dispatcher on a fake
# library object, the service and its thread, and end to end against the
# emission library and the VCI emulator.
if(TARGET velorumcore)
    vorn_test_suite(obd_service unit LIBS velorumcore)
endif()
