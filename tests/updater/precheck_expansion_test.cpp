// The precheck's warning about expansion units whose expander firmware the update will replace,
// on a head unit with two chained units of which one runs older firmware.
//
// Sandbox profile: sas-chain
#include <gtest/gtest.h>

#include "tests/support/sas_sim.h"
#include "tests/updater/precheck_test_util.h"

using namespace prechecktest;
using vexotest::RunResult;

namespace {

void SupportExpansionUnits() {
    vexotest::WriteFile(kCapabilities,
                        "unique=\"vexo_x86_64_vs3600\"\nos_name=\"QOR\"\nupnpmodelname=\"VS3600\"\n"
                        "supportsas=\"yes\"\nsas_enclosure_max=\"4\"\n");
}

}  // namespace

TEST(PrecheckExpansion, UnitWithOtherFirmwareWarns) {
    Reset();
    SupportExpansionUnits();
    RunResult r = vexotest::Updater({"-p"}, kFromPackage);
    EXPECT_EQ(r.status, 62) << vexotest::SyslogDump();
    EXPECT_EQ(ReasonEntries(), Warned("T:exp_fw_need_update_softcheck_desc<br>"));

    // once every unit runs the firmware of the release, there is nothing to warn of
    vexotest::SasSetRevision("eu2", "0209");
    Reset();
    SupportExpansionUnits();
    r = vexotest::Updater({"-p"}, kFromPackage);
    EXPECT_EQ(r.status, 0) << vexotest::SyslogDump();
}
