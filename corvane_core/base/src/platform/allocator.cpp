#include "corvane/platform/allocator.hpp"

#include <malloc.h>

namespace corvane::platform {
namespace {

// Blocks of this size and above are mapped on their own. Setting the figure
// also stops glibc from raising it after each large free, which is what
// keeps freed bodies inside its heaps.
constexpr int kOwnPagesFrom = 256 * 1024;
// Free memory at the top of a heap beyond this goes back at once.
constexpr int kTrimAbove = 1024 * 1024;

}  // namespace

void return_large_blocks_to_the_system() {
    mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

void release_free_memory() { malloc_trim(0); }

}  // namespace corvane::platform
