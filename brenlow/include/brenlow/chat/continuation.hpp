#pragma once
// Continued tables: the arguments of the tool call that gives a table's next
// part stay on the server under an identifier; clients post the identifier
// to /v1/continuations to get that part.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brenlow/chat/continuation_store.hpp"
#include "corvane/api/block.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/util/bounded_map.hpp"
#include "corvane/util/json.hpp"
#include "corvane/values/pid.hpp"

namespace brenlow::chat {

struct StoredContinuation {
    std::string tool;
    corvane::Json args;
    corvane::Pid pid;
    // The process stays in the kernel's table while its continuation is stored.
    corvane::ProcessHold hold;
};

// Bounded: the least recently used identifiers go first, and an identifier
// lives a day at most.
inline constexpr std::size_t kStoreCapacity = 10000;
inline constexpr std::chrono::hours kEntryLifetime{24};


std::string insert(ContinuationStore& store, StoredContinuation entry);
std::optional<StoredContinuation> get_continuation(ContinuationStore& store, const std::string& id);

// Table blocks whose continuation has "args": the args go into the store,
// with a hold on the process that runs the tool, and the block keeps only
// the new identifier.
std::vector<corvane::api::Block> register_blocks(std::vector<corvane::api::Block> blocks, ContinuationStore& store,
                                                 const corvane::ProcessHold& process, const std::string& tool);

}  // namespace brenlow::chat
