// The intermediate-release ladder: the update's version rules (updater/precheck) decide whether
// an installed build may go to this package's build directly. The build just below the
// package's is the newest that could; when even it must first reach an intermediate release,
// no installed build reaches this package directly.
#include <string>

#include "tools/package_build/check/check.h"
#include "updater/precheck/version_info.h"

namespace package_build {

void CheckLadder(const Package &pkg, Findings *f) {
    if (!pkg.recordRead || pkg.record.buildNumber <= 1) {
        return;
    }
    SysVersionInfo below{};
    below.major = pkg.record.major;
    below.minor = pkg.record.minor;
    below.combined = pkg.record.combined;
    below.buildNumber = pkg.record.buildNumber - 1;
    if (UPDTUpgradeVersionRule(&below, &pkg.record, 0, 0) == UPDT_ERR_NEEDS_INTERMEDIATE) {
        f->Add("VERSION", KeyLine(pkg.folder + "/VERSION", "buildnumber"),
               "buildnumber %d is off the ladder: every older build must first reach an "
               "intermediate release (\"Please upgrade to QOR %s first.\"), so no unit can update "
               "to it directly",
               pkg.record.buildNumber, UPDTIntermediateRelease(&below));
    }
}

}  // namespace package_build
