// The dispatcher's walk over a table, for the tests of its rules (C++ only).
#pragma once

#include "updater/hook/hook.h"

// Runs `table` as RunUpgradeHooks runs the pre-update table (`pre` true) or the post-update
// table, for the running build read from the release record.
int UPDTRunHookTable(const UPDT_HOOK_ENTRY *table, bool pre);
