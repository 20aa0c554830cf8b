#pragma once
// Descriptors kept open while idle (connections kept for reuse, log files
// kept between writes) are what a process short of descriptors can do
// without first. Their holders register here; when the process runs short,
// each is asked to close its idle ones.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace corvane::platform {

// One holder's registration, for as long as the object lives. `release`
// runs on the thread that asks (under the registry's lock, so never after
// the registration is gone): it only starts the closing, on the holder's
// own thread, and returns at once.
class IdleDescriptorHolder {
public:
    explicit IdleDescriptorHolder(std::function<void()> release);
    ~IdleDescriptorHolder();
    IdleDescriptorHolder(const IdleDescriptorHolder&) = delete;
    IdleDescriptorHolder& operator=(const IdleDescriptorHolder&) = delete;

private:
    std::uint64_t key_ = 0;
};

// Asks every registered holder to close the descriptors it keeps idle.
// Returns how many were asked.
std::size_t release_idle_descriptors();

}  // namespace corvane::platform
