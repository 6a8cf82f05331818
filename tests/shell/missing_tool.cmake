# Stands in for a suite whose tool is missing on this machine: fails with the tool's name.
message(FATAL_ERROR "${tool} is not installed, so its test suite cannot run (scripts/install-deps installs it)")
