/*
 * Reads the common parts of a kernel event and writes it as JSON, visiting whichever kind the
 * variant holds. The tag that names a kind comes from its record declaration, so event_type and
 * both JSON forms agree on it. The text form appends straight to a string, starting from an
 * opening built at compile time, and builds no Json value.
 */
#include "corvane/values/event.hpp"

#include "corvane/config/write.hpp"
#include "corvane/values/record_values.hpp"

namespace corvane {
namespace {

constexpr std::string_view kTypeKey = "type";

// {"type":"<tag>" of one kind, made at compile time.
template <class E>
struct Head {
    static constexpr std::string_view tag = config::record_tag<E>();
    static constexpr std::string_view open = "{\"type\":\"";
    // The extra 1 is the quote that closes the tag: a three-letter tag gives 9 + 3 + 1 = 13
    // characters.
    static constexpr auto chars = config::join_text<open.size() + tag.size() + 1>({open, tag, "\""});
    static constexpr std::string_view text{chars.data(), chars.size()};
};

template <class>
struct EveryKindTagged;
template <class... Kinds>
struct EveryKindTagged<std::variant<Kinds...>> {
    static constexpr bool value = (config::TaggedRecord<Kinds> && ...);
};
static_assert(EveryKindTagged<KernelEvent::Kind>::value, "every event kind declares its record");

}  // namespace

// The explicit return type matters: without it the lambda would return a copy, and the reference
// would dangle. The result lives as long as the event.
const Pid& KernelEvent::pid() const {
    return std::visit([](const auto& e) -> const Pid& { return e.pid; }, kind_);
}

platform::UtcTime KernelEvent::timestamp() const {
    return std::visit([](const auto& e) { return e.timestamp; }, kind_);
}

std::string_view KernelEvent::event_type() const {
    return std::visit([](const auto& e) { return config::record_tag<std::decay_t<decltype(e)>>(); }, kind_);
}

std::optional<std::string> KernelEvent::session_id() const {
    return std::visit(
        [](const auto& e) -> std::optional<std::string> {
            using E = std::decay_t<decltype(e)>;
            // The discarded branch is not compiled for this kind, so it needs no session_id
            // member.
            if constexpr (std::is_same_v<E, events::WorkflowStepStarted>) return std::nullopt;
            else return e.session_id;
        },
        kind_);
}

Json KernelEvent::to_json() const {
    return std::visit([](const auto& e) { return config::write_tagged_record(kTypeKey, e); }, kind_);
}

// Adds to whatever `out` already holds, so several events can share one buffer.
void KernelEvent::append_json(std::string& out) const {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            out.reserve(out.size() + Head<E>::text.size() + config::text_size_hint(e) + 2);
            out += Head<E>::text;
            config::append_struct_fields(out, e, {}, false);
            out.push_back('}');
        },
        kind_);
}

// The text ends at the closing brace; no newline is added.
std::string KernelEvent::to_json_line() const {
    std::string out;
    append_json(out);
    return out;
}

}  // namespace corvane
