# The ISTP StationClient stand-in.
vorn_test_suite(stationclient_emulator unit
    LIBS stationclientemu PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
    NEEDS stationclient-emulator)
