#include "brenlow/continuation.hpp"

namespace brenlow::continuation {

// Placeholder until the continuation module keeps entries: nothing is stored
// and blocks pass unchanged.
class ContinuationStore {};

std::shared_ptr<ContinuationStore> make_store() { return std::make_shared<ContinuationStore>(); }

std::vector<corvane::api::Block> register_blocks(std::vector<corvane::api::Block> blocks, ContinuationStore&,
                                                 const corvane::Pid&, const std::string&) {
    return blocks;
}

}  // namespace brenlow::continuation
