#include "corvane/duckdb/memory.hpp"

#include <cstddef>

#include "corvane/platform/dynamic_library.hpp"

namespace corvane::duckdb {
namespace {

// The control entry of the allocator DuckDB's Linux library carries, looked
// up rather than linked so that a library without it still loads.
using Control = int (*)(const char* name, void* old_value, std::size_t* old_size, void* new_value,
                        std::size_t new_size);

Control control() {
    static const Control found = reinterpret_cast<Control>(platform::loaded_symbol("duckdb_je_mallctl"));
    return found;
}

// Addresses every arena of the allocator at once.
constexpr const char* kPurgeAllArenas = "arena.4096.purge";

}  // namespace

void release_free_memory() {
    if (Control purge = control()) (void)purge(kPurgeAllArenas, nullptr, nullptr, nullptr, 0);
}

}  // namespace corvane::duckdb
