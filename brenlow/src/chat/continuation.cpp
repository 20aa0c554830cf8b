#include "brenlow/chat/continuation.hpp"

namespace brenlow::chat {

std::shared_ptr<ContinuationStore> new_store() { return std::make_shared<ContinuationStore>(kStoreCapacity); }

std::string insert(ContinuationStore& store, StoredContinuation entry) {
    std::string id = corvane::Uuid::new_v4().hyphenated();
    store.put(id, std::move(entry), kEntryLifetime);
    return id;
}

std::optional<StoredContinuation> get_continuation(ContinuationStore& store, const std::string& id) {
    return store.get(id);
}

std::vector<corvane::api::Block> register_blocks(std::vector<corvane::api::Block> blocks, ContinuationStore& store,
                                                 const corvane::ProcessHold& process, const std::string& tool) {
    for (auto& block : blocks) {
        auto* table = std::get_if<corvane::api::Block::Table>(&block.value);
        if (!table || !table->continuation || !table->continuation->args) continue;
        corvane::Json args = std::move(*table->continuation->args);
        table->continuation->args.reset();
        table->continuation->id = insert(store, StoredContinuation{tool, std::move(args), process.pid(), process});
    }
    return blocks;
}

}  // namespace brenlow::chat
