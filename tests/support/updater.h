// The real updater program run inside the test's appliance.
#pragma once

#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace vexotest {

// Which updater program runs, and by which path. The installer runs the package's own copy from
// the package folder; a test of one job may run the build tree's program under the path the
// installer would use instead.
struct UpdaterProgram {
    // The program file: empty for the build tree's updater, else a package's own copy such as
    // "/volume1/upd@te/updater" (as MakePackage leaves it), whose folder the program then finds
    // as its own.
    std::string file = {};
    // The path it is started by (its argv[0]), from which it takes its package folder: a bare
    // "updater" means "<volume>/upd@te". Empty: the path of `file`.
    std::string argv0 = {};
};

// Runs the updater with the options `args` (standard input from /dev/null) and waits for it: its
// exit status and both outputs.
RunResult Updater(const std::vector<std::string> &args = {}, const UpdaterProgram &program = {});

}  // namespace vexotest
