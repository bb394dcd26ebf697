// The vault's keys as the vault tests work them out (shared with vault_test.cpp).
#include "tests/updater/vault_test_keys.cpp"  // NOLINT(bugprone-suspicious-include)
