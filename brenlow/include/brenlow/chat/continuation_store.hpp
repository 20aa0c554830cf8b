#pragma once
// The store of resumable tool calls (continuation.hpp), named for its holders.
#include <memory>

namespace corvane::util {
template <class V>
class BoundedMap;
}

namespace brenlow::chat {

struct StoredContinuation;

using ContinuationStore = corvane::util::BoundedMap<StoredContinuation>;
std::shared_ptr<ContinuationStore> new_store();

}  // namespace brenlow::chat
