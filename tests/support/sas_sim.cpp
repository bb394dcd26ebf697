/*
 * Reads and changes the simulated expanders through the files in their folders. SasDir turns a
 * label into a folder, and most helpers then read, write or remove one file there: the command
 * log, the paths, a fault. Resetting, unplugging and loading a topology instead run sandbox
 * programs and fail the test when their exit status is not 0.
 */
#include "tests/support/sas_sim.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace vexotest {

std::string SasDir(const std::string &label) {
    std::string link = "/sandbox/sas/by-name/" + label;
    char buf[PATH_MAX];
    // A bad label records a failure without stopping the test, so the caller carries on with the
    // unresolved link as its folder.
    if (realpath(link.c_str(), buf) == nullptr) {
        ADD_FAILURE() << "no simulated expander " << label;
        return link;
    }
    return buf;
}

uint64_t SasAddress(const std::string &label) {
    // Base 16 takes the digits with or without "0x" and stops at the line feed; text without
    // digits gives 0.
    return std::strtoull(ReadFile(SasDir(label) + "/address").c_str(), nullptr, 16);
}

std::vector<SasPath> SasPaths(const std::string &label) {
    std::vector<SasPath> paths;
    std::istringstream in(ReadFile(SasDir(label) + "/paths"));
    SasPath p;
    while (in >> p.expander >> p.node) {
        p.node = "/dev/" + p.node;
        paths.push_back(p);
    }
    return paths;
}

std::vector<std::string> SasCommands(const std::string &label) {
    std::vector<std::string> lines;
    std::ifstream in(SasDir(label) + "/commands");
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

int SasCount(const std::string &label, std::string_view what) {
    int n = 0;
    for (const auto &line : SasCommands(label)) {
        // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
        n += line.find(what) != std::string::npos;
    }
    return n;
}

void SasClearCommands(const std::string &label) {
    std::remove((SasDir(label) + "/commands").c_str());
}

void SasFault(const std::string &label, const std::string &kind, const std::string &text) {
    std::string path = SasDir(label) + "/fault." + kind;
    if (text.empty()) {
        std::remove(path.c_str());
    } else {
        WriteFile(path, text + "\n");
    }
}

std::string SasLastData(const std::string &label) {
    std::vector<std::string> lines = SasCommands(label);
    // Searches from the newest command back, skipping those that logged no data file.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        size_t at = it->find(" data=");
        if (at != std::string::npos) {
            // 6 is the length of " data="; the name ends at the next space, or at the line's end
            // when none follows.
            std::string name = it->substr(at + 6);
            name = name.substr(0, name.find(' '));
            return ReadFile(SasDir(label) + "/" + name);
        }
    }
    return "";
}

void SasReset(const std::string &label) {
    RunResult r = RunProgram({BinaryPath("sim/sas-reset"), label});
    ASSERT_EQ(r.status, 0) << r.err;
}

void SasSetRevision(const std::string &label, const std::string &rev) {
    WriteFile(SasDir(label) + "/product_rev", rev + "\n");
    std::istringstream files(ReadFile(SasDir(label) + "/revision_files"));
    std::string path;
    // The list holds one path a line, each rewritten to agree with product_rev.
    while (std::getline(files, path)) {
        WriteFile(path, rev + "\n");
    }
}

void SasUnplug(const std::string &label) {
    RunResult r = RunProgram({BinaryPath("sim/sas-reset"), "--unplug", label});
    ASSERT_EQ(r.status, 0) << r.err;
}

void SasLoadTopology(const std::string &conf) {
    // The counter gives each call in this process a file name of its own.
    static int n = 0;
    std::string path = "/tmp/sas-topology-" + std::to_string(++n) + ".conf";
    WriteFile(path, conf);
    RunResult r = RunProgram({BinaryPath("sim/sas-topology"), path});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string SasStatusFile(const std::string &label) {
    return ReadFile(SasDir(label) + "/status");
}

}  // namespace vexotest
