# The VCI test dialog, the calibration report and the multiplexer's start and
# stop.
if(TARGET velorumservices)
    vorn_test_suite(ui_calrep unit LIBS velorumservices)
    # The multiplexer's stand-in is started under the name "tethra".
    add_executable(tethra_stub ${CMAKE_CURRENT_SOURCE_DIR}/ui_thnet/stub/tethra_stub.cpp)
    vorn_test_suite(ui_thnet unit LIBS velorumservices NEEDS tethra_stub)
    if(TARGET test_ui_thnet)
        target_compile_definitions(test_ui_thnet PRIVATE
            VORN_TETHRA_STUB="$<TARGET_FILE:tethra_stub>")
    endif()
endif()
if(TARGET velorumforms)
    vorn_test_suite(ui_vcitest gui LIBS velorumforms Qt6::Test)
    if(TARGET test_ui_vcitest)
        target_compile_definitions(test_ui_vcitest PRIVATE
            VORN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/ui_vcitest")
    endif()
endif()
# The dialog on the emission library's self-test against the VCI emulator.
if(TARGET velorumforms AND TARGET ZarvoEmission AND TARGET vci-emulator)
    vorn_test_suite(ui_vcitest_e2e e2e LIBS velorumforms Qt6::Test nlohmann_json::nlohmann_json
        NEEDS vci-emulator ZarvoEmission)
    if(TARGET test_ui_vcitest_e2e)
        target_compile_definitions(test_ui_vcitest_e2e PRIVATE
            VORN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/ui_vcitest_e2e")
    endif()
endif()
