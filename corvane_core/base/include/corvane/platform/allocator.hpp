#pragma once
// The process's memory allocator settings.

namespace corvane::platform {

// Large blocks (request bodies, model answers, file contents) get pages of
// their own that go back to the system when freed, instead of staying in
// the allocator's heaps after a burst: a server that once held many large
// bodies at the same time returns to its idle size. Call once, early.
void return_large_blocks_to_the_system();

// Gives the free memory the allocator's heaps still hold back to the system
// (the small blocks of many connections that came and went stay there
// otherwise). Takes a few milliseconds with a large heap: call it off the
// I/O threads.
void release_free_memory();

}  // namespace corvane::platform
