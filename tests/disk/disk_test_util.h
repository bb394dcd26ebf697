// Disks laid into the run's sysfs with the sandbox's own tool, sim/lay_disk.sh.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace disktest {

// Lays the disk `name` with the options of lay_disk.sh ("--vendor", "Vexotron", ...).
inline void LayDisk(const std::string &name, const std::vector<std::string> &options) {
    std::vector<std::string> argv = {"/bin/bash", vexotest::SourcePath("sim/lay_disk.sh"), "/sys",
                                     name};
    argv.insert(argv.end(), options.begin(), options.end());
    vexotest::RunResult r = vexotest::RunProgram(argv);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
}

// Removes every disk laid so far, with its device folders.
inline void ClearDisks() {
    vexotest::RunResult r = vexotest::RunProgram(
        {"/bin/sh", "-c", "rm -rf /sys/block/* /sys/class/sas_expander /sys/devices/pci0000:40"});
    ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace disktest
