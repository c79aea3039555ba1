# The main program's own controls, drawn on the offscreen platform; each test
# leaves PNGs of the looks it checks in <build>/screenshots/controls.
if(TARGET velorumcontrols)
    vorn_test_suite(controls gui LIBS velorumcontrols Qt6::Test)
    if(TARGET test_controls)
        target_compile_definitions(test_controls PRIVATE
            VORN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/controls")
    endif()
endif()
