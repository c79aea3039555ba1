# The main program's windows and the work behind them.
vorn_test_suite(ui_scan unit LIBS velorumui)
if(TARGET velorumforms)
    vorn_test_suite(ui_forms gui LIBS velorumforms Qt6::Test)
    if(TARGET test_ui_forms)
        vorn_embed_version(test_ui_forms FILE_VERSION 1.0.0.5 DESCRIPTION "Main window tests")
        target_compile_definitions(test_ui_forms PRIVATE
            VORN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/ui_forms")
    endif()
endif()
# The program end to end: the window, the OBD service, the emission library
# and the VCI emulator.
if(TARGET velorumprogram)
    vorn_test_suite(ui_e2e e2e LIBS velorumprogram Qt6::Test nlohmann_json::nlohmann_json
        NEEDS vci-emulator ZarvoEmission)
    if(TARGET test_ui_e2e)
        target_compile_definitions(test_ui_e2e PRIVATE
            VORN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/ui_e2e")
    endif()
endif()
