# The one test of a build whose test tools are missing: it says which.
message(FATAL_ERROR "The tests are not built: ${missing} not found; install it and configure again.")
