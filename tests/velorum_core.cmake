# The main program's core: registry and version helpers, HTTP, logger,
# settings and configuration, answer packing, the guarded file reader and writer.
if(TARGET velorumcore)
    vorn_test_suite(core_registry unit LIBS velorumcore)
    if(TARGET test_core_registry)
        vorn_embed_version(test_core_registry FILE_VERSION 1.2.3.4 PRODUCT_VERSION 5.6.7.8
            DESCRIPTION "Main program core registry tests")
        # Permission tests skip themselves under root; run them once more unprivileged.
        vorn_unprivileged_test(core_registry.WithoutWriteRightUnprivileged core_registry
            "*WithoutTheRight*" "1 test" unit)
    endif()
endif()
if(TARGET velorumcore)
    vorn_test_suite(core_http unit LIBS velorumcore PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
        CURL::libcurl)
endif()
if(TARGET velorumcore)
    vorn_test_suite(core_logger unit LIBS velorumcore)
endif()
if(TARGET velorumcore)
    vorn_test_suite(core_settings unit LIBS velorumcore)
endif()
if(TARGET velorumcore)
    vorn_test_suite(core_packing unit LIBS velorumcore)
endif()
if(TARGET velorumcore)
    vorn_test_suite(core_files unit LIBS velorumcore)
    if(TARGET test_core_files)
        # The folder-sync case skips itself under root; run it once more unprivileged.
        vorn_unprivileged_test(core_files.FolderSyncUnprivileged core_files "*CannotBeSynced*"
            "1 test" unit)
    endif()
endif()
