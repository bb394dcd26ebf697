// Helpers shared by the staging modules.
#pragma once

#include <cstddef>

// Writes "`dir`/`name`" quoted for the shell into `out`. False when it does not fit.
bool StageQuotePath(const char *dir, const char *name, char *out, size_t size);
