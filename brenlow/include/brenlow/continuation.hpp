#pragma once
// Continuations of paged tables: the arguments of the call that produces a
// table's next part stay in the server, under an identifier that the client
// posts back to /v1/continuations.
//
// Only the parts that the chat stream needs are declared here; the store's
// keeping of entries (and the endpoint) live with the continuation module.
#include <memory>
#include <string>
#include <vector>

#include "corvane/api/block.hpp"
#include "corvane/json.hpp"
#include "corvane/pid.hpp"

namespace brenlow::continuation {

struct StoredContinuation {
    std::string tool;
    corvane::Json args;
    corvane::Pid pid;
};

// Identifier to stored continuation, shared by every request of the server.
class ContinuationStore;

// An empty store.
std::shared_ptr<ContinuationStore> make_store();

// The same blocks in the same order; every table block whose continuation
// carries "args" gets them stored (with the tool name and `pid`) and carries
// only the identifier instead.
std::vector<corvane::api::Block> register_blocks(std::vector<corvane::api::Block> blocks, ContinuationStore& store,
                                                 const corvane::Pid& pid, const std::string& tool);

}  // namespace brenlow::continuation
