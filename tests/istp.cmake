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
