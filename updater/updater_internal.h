// Shared between the updater's command line and its update job.
#pragma once

struct UpdateJobOptions {
    bool smallUpdate = false;       // "-r": copy only the tool folder
    bool extract = false;           // "-x": extract the root archive instead of moving it
    bool finalStageS = false;       // "-s": final progress record 'S' instead of 'R'
    bool keepRecoveryCopy = false;  // "-i": make the recovery copy in a small update too
};

// The whole update; returns the exit status.
int RunUpdateJob(int argc, char **argv, const UpdateJobOptions &options);

// Writes the database dump script of old builds and runs it; never fails the update.
void RunPgDump();

// On the one build that needs it, removes the reason a failed update leaves in the
// configuration of the package services.
void ResetReasonAfterFailure();
