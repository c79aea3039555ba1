# The configuration program: port list, system information, QR text and the
# registration request as plain classes; the settings, registration and QR
# dialogs on the offscreen platform with a registry of their own.
vorn_test_suite(config unit LIBS vornconfig)
vorn_test_suite(config_gui gui LIBS vornconfig Qt6::Test nlohmann_json::nlohmann_json
    NEEDS stationclient-emulator)
if(TARGET test_config_gui)
    target_compile_definitions(test_config_gui PRIVATE
        VORN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/config_gui")
endif()
# Registration through HttpPost against the StationClient stand-in.
vorn_test_suite(config_e2e e2e LIBS vornconfig nlohmann_json::nlohmann_json OpenSSL::Crypto
    NEEDS stationclient-emulator)
# The refused save skips itself under root; run it once more unprivileged.
if(TARGET test_config_gui)
    vorn_unprivileged_test(config_gui.WithoutWriteRightUnprivileged config_gui
        "*WithoutTheRightToWriteTheHive*" "1 test" gui)
    set_tests_properties(config_gui.WithoutWriteRightUnprivileged PROPERTIES
        ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
