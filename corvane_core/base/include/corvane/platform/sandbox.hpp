#pragma once
// Confining the calling process by the kernel (Landlock): from the call on,
// the process and every thread and child it makes afterwards open files only
// below the paths it names, and make no TCP connection. Threads that already
// run are not confined: call it before starting any. Where the kernel has no
// Landlock, nothing is confined and the status says so.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/util/result.hpp"

namespace corvane::platform {

struct SandboxPlan {
    // Read, write, make and remove below these (folders) or these (files).
    std::vector<std::filesystem::path> read_write;
    // Read (and run) below these. A path that does not exist is left out.
    std::vector<std::filesystem::path> read_only;
    // No TCP connection is made and no TCP port bound.
    bool no_network = true;
};

struct SandboxStatus {
    int abi = 0;              // the kernel's Landlock version, 0: none
    bool files = false;       // file access is confined
    bool network = false;     // TCP is shut off
};

// The kernel's Landlock version; 0 when it has none (or has it turned off).
int landlock_abi();

// Confines the calling process as `plan` says, as far as the kernel can.
// Fails when the kernel has Landlock and refuses the plan (a path that
// cannot be opened, say); succeeds with files false where it has none.
Result<SandboxStatus> enter_sandbox(const SandboxPlan& plan);

// Limits of the calling process: open descriptors and the size of a file it
// writes (0 leaves that limit as it is).
Result<void> limit_process(std::uint64_t open_files, std::uint64_t file_bytes);

}  // namespace corvane::platform
