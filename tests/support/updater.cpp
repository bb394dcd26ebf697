/*
 * Puts the chosen program file, or the build tree's updater, before the options and hands the list
 * to RunProgram.
 */
#include "tests/support/updater.h"

namespace vexotest {

RunResult Updater(const std::vector<std::string> &args, const UpdaterProgram &program) {
    std::vector<std::string> argv = {program.file.empty() ? BinaryPath("updater") : program.file};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, program.argv0.empty() ? nullptr : program.argv0.c_str());
}

}  // namespace vexotest
