# The main program's windows and the work behind them.
vorn_test_suite(ui_scan unit LIBS velorumui)
