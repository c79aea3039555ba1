# The Bluetooth multiplexer: its core on its own, then with the iWRAP module
# emulator on a pty.
if(TARGET tethracore)
    vorn_test_suite(tethra unit LIBS tethracore)
endif()
