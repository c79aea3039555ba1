# The ISTP StationClient stand-in.
vorn_test_suite(stationclient_emulator unit
    LIBS stationclientemu PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
    NEEDS stationclient-emulator)

# The ISTP client: the request and the reply, and sending to the stand-in.
if(TARGET velorumcore)
    vorn_test_suite(istp_request unit LIBS velorumcore nlohmann_json::nlohmann_json)
endif()
if(TARGET velorumcore)
    vorn_test_suite(istp_client unit
        LIBS velorumcore vorncommon nlohmann_json::nlohmann_json OpenSSL::SSL OpenSSL::Crypto
        NEEDS stationclient-emulator)
endif()

# The ISTP send dialog on the offscreen platform; its screenshot lands in
# <build>/screenshots/istp_dialog.
if(TARGET velorumistp)
    vorn_test_suite(istp_dialog gui
        LIBS velorumistp Qt6::Test nlohmann_json::nlohmann_json
        NEEDS stationclient-emulator)
    if(TARGET test_istp_dialog)
        target_compile_definitions(test_istp_dialog PRIVATE
            VORN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/istp_dialog")
    endif()
endif()
