# The configuration program: port list, system information, QR text and the
# registration request as plain classes; the settings, registration and QR
# dialogs on the offscreen platform with a registry of their own.
vorn_test_suite(config unit LIBS vornconfig)
vorn_test_suite(config_gui gui LIBS vornconfig Qt6::Test nlohmann_json::nlohmann_json)
if(TARGET test_config_gui)
    target_compile_definitions(test_config_gui PRIVATE
        VORN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/config_gui")
endif()
