// One 4 MiB firmware download to a simulated expander: VEXOSESFirmwareUpdate against the same
// WRITE BUFFER (mode 0x0E, buffer ID 0, one transfer) sent by Debian's sg_write_buffer. Both
// reach the same emulated device, so the difference is what each adds around the command.
// Runs inside the appliance with the sas-chain profile (one line):
//   build/release/sim/appliance-run --profile sas-chain --bind $PWD --
//       build/release/bench/ses_firmware_update_bench
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "enclosure/ses.h"

namespace {

constexpr const char *kImage = "/tmp/bench-fw.bin";
constexpr size_t kImageSize = 4u << 20;

// The first path of the first expander of the profile.
std::string Device() {
    std::ifstream in("/sandbox/sas/by-name/eu1/paths");
    std::string expander, sg;
    in >> expander >> sg;
    return "/dev/" + sg;
}

void PrepareImage() {
    std::string image(kImageSize, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 2654435761u >> 13);
    }
    std::ofstream(kImage, std::ios::binary) << image;
}

// The emulated expander keeps every image it receives; drop them between runs.
void DropReceived() {
    const std::string dir = "/sandbox/sas/by-name/eu1/";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::string(e->d_name).rfind("out.", 0) == 0) {
                unlink((dir + e->d_name).c_str());
            }
        }
        closedir(d);
    }
    unlink((dir + "commands").c_str());
}

void BM_VEXOSESFirmwareUpdate_4MiB(benchmark::State &state) {
    PrepareImage();
    const std::string device = Device();
    for (auto _ : state) {
        if (VEXOSESFirmwareUpdate(device.c_str(), kImage, SES_IMAGE_FIRMWARE) != 0) {
            state.SkipWithError("download failed");
            break;
        }
        state.PauseTiming();
        DropReceived();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_VEXOSESFirmwareUpdate_4MiB)->UseRealTime()->MinTime(3);

void BM_SgWriteBufferTool_4MiB(benchmark::State &state) {
    PrepareImage();
    const std::string device = Device();
    std::string in = std::string("--in=") + kImage;
    char *argv[] = {const_cast<char *>("/usr/bin/sg_write_buffer"),
                    const_cast<char *>("--mode=0x0e"),
                    const_cast<char *>("--id=0"),
                    in.data(),
                    const_cast<char *>(device.c_str()),
                    nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int st = 0;
        while (waitpid(pid, &st, 0) < 0) {
        }
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError("sg_write_buffer failed");
            break;
        }
        state.PauseTiming();
        DropReceived();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_SgWriteBufferTool_4MiB)->UseRealTime()->MinTime(3);

}  // namespace
