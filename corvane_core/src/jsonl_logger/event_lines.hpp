#pragma once
// The JSON lines of the events a turn emits by the dozen (its pieces, its
// start and end, its state changes, budget and cost), written straight into
// the text: the same text as KernelEvent::to_json_line gives, and a line feed.
#include <optional>
#include <string>

#include "corvane/kernel/event.hpp"

namespace corvane::jsonl {

// The line of `event` when it is of those kinds; nothing for the others.
std::optional<std::string> direct_line(const KernelEvent& event);

}  // namespace corvane::jsonl
