#pragma once
// What a chat channel (Telegram, VK, e-mail) reads of the kernel: each part
// held by a pointer that keeps the kernel alive.
#include <memory>

namespace corvane {
class Conversations;
class Kernel;
class ProcessTable;
class SessionTable;
class TemplateShelf;
class ToolCatalog;
}  // namespace corvane

namespace brenlow::channels {

struct KernelParts {
    std::shared_ptr<corvane::Kernel> kernel;                // runs the turns, resolves the users
    std::shared_ptr<corvane::Conversations> conversations;  // sessions opened and closed, messages, presses
    std::shared_ptr<corvane::TemplateShelf> templates;      // the agent's template
    std::shared_ptr<const corvane::SessionTable> sessions;  // a conversation's session
    std::shared_ptr<const corvane::ProcessTable> processes;  // welcomes, figures and holds of processes
    std::shared_ptr<corvane::ToolCatalog> tools;            // the tools' `ui` hints
};

}  // namespace brenlow::channels
