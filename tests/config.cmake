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
    add_test(NAME config_gui.WithoutWriteRightUnprivileged
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_unprivileged.sh $<TARGET_FILE:test_config_gui>
                --gtest_filter=*WithoutTheRightToWriteTheHive*)
    set_tests_properties(config_gui.WithoutWriteRightUnprivileged PROPERTIES
        LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen
        FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED" PASS_REGULAR_EXPRESSION "PASSED  \\] 1 test")
endif()
