#pragma once
// The file descriptors of this process: its limits, how many are open, the
// spare kept for running out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::platform {

// The soft limit on open descriptors; nothing when it cannot be read or there
// is none.
std::optional<std::uint64_t> open_descriptor_limit();

// The soft and hard limits on open descriptors (nothing: none, or unknown).
struct DescriptorLimits {
    std::optional<std::uint64_t> soft;
    std::optional<std::uint64_t> hard;
};
DescriptorLimits descriptor_limits();

// What raising the soft limit to the hard one found and left.
struct RaisedDescriptorLimit {
    DescriptorLimits before;  // the limits when the process first asked
    DescriptorLimits now;
    std::string error;  // why it could not be raised; empty when it was, or was there already
};

// Raises the soft limit on open descriptors to the hard limit (to the
// system's most per process when the hard limit is unlimited). Children
// started afterwards inherit it. A later call raises again if need be and
// still reports the limits the first one found.
RaisedDescriptorLimit raise_descriptor_limit();

// The descriptors the process has open now: the entries of /proc/self/fd,
// less the one the look itself takes. The kernel lists them from memory, so
// the look is short, but it grows with their number: callers look now and
// then, never for every descriptor they open. Nothing when they cannot be
// counted (no descriptor is left to look with, or there is no /proc).
std::optional<std::size_t> count_open_descriptors();

// Whether `in_use` descriptors are past three quarters of `limit`: from
// there on what is kept open while idle is let go.
constexpr bool descriptors_tight(std::size_t in_use, std::uint64_t limit) { return in_use >= limit / 4 * 3; }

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
