/*
 * Fills a buffer with bytes from the kernel's random source, and aborts the process on an error
 * other than an interrupt, so a return means a full buffer.
 */
#include "corvane/platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace corvane::platform {

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fputs("fatal: getrandom failed\n", stderr);
            std::abort();
        }
        // getrandom may deliver fewer bytes than asked, so the next call continues behind them.
        filled += static_cast<std::size_t>(n);
    }
}

}  // namespace corvane::platform
