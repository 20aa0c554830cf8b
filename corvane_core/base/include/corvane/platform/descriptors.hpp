#pragma once
// How many file descriptors this process may hold open at once.
#include <cstdint>
#include <optional>

namespace corvane::platform {

// The soft limit on open descriptors; nothing when it cannot be read or there
// is none.
std::optional<std::uint64_t> open_descriptor_limit();

// One descriptor kept in reserve for the moment the process has none left:
// given back then, so that one more can be opened (a waiting connection
// accepted only to be refused), and taken again afterwards.
class SpareDescriptor {
public:
    SpareDescriptor();
    ~SpareDescriptor();
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Closes the spare; false when none was held.
    bool release();
    // Opens it again; false when no descriptor is free for it yet.
    bool retake();

private:
    int fd_ = -1;
};

// Whether a failure to open a descriptor was for lack of descriptors (of the
// process or of the system).
bool out_of_descriptors(int error_number);

}  // namespace corvane::platform
