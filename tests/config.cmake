# The configuration program: port list, system information, QR text and the
# registration request as plain classes.
vorn_test_suite(config unit LIBS vornconfig)
