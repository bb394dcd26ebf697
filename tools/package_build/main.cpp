// vexo_package_build: turns a folder of release files into an update package that the updater
// accepts (build.cpp), checks a signed package offline (--verify), or lints a package against
// everything the updater checks (--check, check/). The options and --help come from one table
// (options.cpp).
#include <sodium.h>
#include <sys/stat.h>

#include "tools/package_build/package_build.h"

using namespace package_build;

int main(int argc, char **argv) {
    Settings s = ParseOptions(argc, argv);
    struct stat st;
    if (stat(s.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Fail("%s is not a folder", s.folder.c_str());
    }
    if (sodium_init() < 0) {
        Fail("cannot initialise libsodium");
    }
    if (s.check) {
        return CheckPackage(s);
    }
    return !s.verifyKeyFile.empty() ? VerifyPackage(s) : BuildPackage(s);
}
