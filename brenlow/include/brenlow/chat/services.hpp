#pragma once
// What the chat endpoint and the continuations use: the kernel, the chat
// settings, the tools' `ui` hints, the stored continuations and the
// credentials.
#include <map>
#include <memory>
#include <string>

#include "brenlow/chat/continuation.hpp"
#include "brenlow/chat/settings.hpp"
#include "brenlow/identity/access.hpp"
#include "corvane/util/json.hpp"

namespace corvane {
class Kernel;
}

namespace brenlow::chat {

struct Services : identity::Access {
    std::shared_ptr<corvane::Kernel> kernel;
    ChatConfig chat;
    std::shared_ptr<chat::ContinuationStore> continuations = chat::new_store();
};

}  // namespace brenlow::chat
