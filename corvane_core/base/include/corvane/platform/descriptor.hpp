#pragma once
// Open descriptors that a library opened itself and the runtime watches for
// it: readiness without waiting, copies, identity, closing.
#include <cstdint>
#include <optional>

namespace corvane::platform {

struct DescriptorReadiness {
    bool readable = false;
    bool writable = false;
};

// What the descriptor is ready for right now. An error or a hang-up counts as
// both: the owner's next read or write reports it.
DescriptorReadiness descriptor_readiness(int fd);

// A new descriptor for the same open file, closed on exec; nullopt when none
// can be made.
std::optional<int> duplicate_descriptor(int fd);

// Which open file the descriptor stands for (device and inode), to tell
// whether a number has since been reused for another file; nullopt when the
// descriptor is not open.
struct DescriptorIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const DescriptorIdentity&) const = default;
};
std::optional<DescriptorIdentity> descriptor_identity(int fd);

void close_descriptor(int fd);

}  // namespace corvane::platform
