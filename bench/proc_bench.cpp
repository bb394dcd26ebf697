// Run-and-wait of a trivial program: VXLIBExec (the usual detached child setup, exec, wait)
// against the C library's posix_spawn plus waitpid of the same program.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/proc.h"

namespace {

constexpr const char *kProgram = "/bin/true";

void BM_VXLIBExec_True(benchmark::State &state) {
    for (auto _ : state) {
        int r = VXLIBExec(kProgram, nullptr, nullptr, nullptr, nullptr);
        if (r != 0) {
            state.SkipWithError("VXLIBExec failed");
            break;
        }
    }
}
BENCHMARK(BM_VXLIBExec_True)->UseRealTime()->MinTime(3);

// The same child setup through a full fork, for comparison: what a copy of the caller's page
// tables costs.
void BM_VXLIBProcForkExecv_True(benchmark::State &state) {
    char *argv[] = {const_cast<char *>(kProgram), nullptr};
    for (auto _ : state) {
        int pid = VXLIBProcFork(PROC_FLAGS_DETACHED);
        if (pid == 0) {
            execv(kProgram, argv);
            _exit(255);
        }
        int st = 0;
        while (pid > 0 && waitpid(pid, &st, 0) < 0) {
        }
        if (pid < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError("fork and exec failed");
            break;
        }
    }
}
BENCHMARK(BM_VXLIBProcForkExecv_True)->UseRealTime()->MinTime(3);

void BM_PosixSpawnWaitpid_True(benchmark::State &state) {
    char *argv[] = {const_cast<char *>(kProgram), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int st = 0;
        while (waitpid(pid, &st, 0) < 0) {
        }
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError("program failed");
            break;
        }
    }
}
BENCHMARK(BM_PosixSpawnWaitpid_True)->UseRealTime()->MinTime(3);

}  // namespace
