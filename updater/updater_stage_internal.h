// Helpers shared by the staging modules.
#pragma once

#include <cstddef>

// Runs `command` through the shell: its exit status, 128 + the signal that ended it, or -1
// when the shell could not run.
int StageShellStatus(const char *command);

// Writes "`dir`/`name`" quoted for the shell into `out`. False when it does not fit.
bool StageQuotePath(const char *dir, const char *name, char *out, size_t size);
