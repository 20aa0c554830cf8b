#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "corvane/config/describe.hpp"
#include "corvane/config/write_payload_text.hpp"
#include "corvane/config/write_value.hpp"
#include "corvane/duckdb/value_json.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/util/text.hpp"
#include "corvane/values/record_values.hpp"

namespace corvane {
namespace {

constexpr std::size_t kToolContentChars = 1000;
constexpr config::WriteOptions kPayloadForm{.payload = true};

// A turn's end as its payload keeps it: the round's usage counts (not its
// duration) beside why it ended early.
struct TurnEndPayload {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t total_tokens = 0;
    std::uint32_t cached_tokens = 0;
    bool estimated = false;
    std::optional<std::string> reason;
};

}  // namespace
}  // namespace corvane

namespace corvane::config {

template <>
struct Describe<corvane::TurnEndPayload> {
    using T = corvane::TurnEndPayload;
    static constexpr std::string_view name = "TurnEndPayload";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(prompt_tokens), CORVANE_FIELD(completion_tokens), CORVANE_FIELD(total_tokens),
        CORVANE_FIELD(cached_tokens), CORVANE_FIELD(estimated, kOmitEmpty), CORVANE_FIELD(reason, kOmitEmpty),
    };
};

}  // namespace corvane::config

namespace corvane {
namespace {

static_assert(config::payload_text_writable<TurnEndPayload>());
// The record repeats the usage's keys: a key added to the usage is added here
// too, or left out of the payload here on purpose.
static_assert(config::field_count<AnswerUsage>() == 6, "TurnEndPayload holds the usage's keys but its duration");

// A kind whose own form is a record: its payload is that record's, written
// straight as text like a declared kind's.
TurnEndPayload payload_record(const events::TurnEnd& e) {
    return {e.stats.prompt_tokens, e.stats.completion_tokens, e.stats.total_tokens, e.stats.cached_tokens,
            e.stats.estimated,     e.reason};
}

// The kinds whose payload is not their own keys as declared: a tool result
// keeps its content's first characters and whole length and no visual, a
// turn's end its usage counts beside the reason (payload_record), and a
// child its parent's short form.
Json own_payload(const events::ToolResult& e) {
    Json o{{"name", e.name},
           {"content", std::string(util::utf8_prefix(e.content, kToolContentChars))},
           {"content_len", e.content.size()},
           {"success", e.success}};
    if (e.warning) o["warning"] = *e.warning;
    return o;
}

Json own_payload(const events::TurnEnd& e) { return config::write_value(payload_record(e), kPayloadForm); }

Json own_payload(const events::Spawned& e) {
    return Json{{"name", e.name}, {"parent", e.parent ? Json(e.parent->short_str()) : Json(nullptr)}};
}

// Whether a kind has a payload form of its own (an own_payload above).
template <class E>
constexpr bool own_payload_form() {
    return requires(const E& e) { own_payload(e); };
}

// The kind's own keys as its declaration gives them (event.hpp), or its own form.
Json payload_json(const KernelEvent& event) {
    return std::visit(
        [](const auto& e) -> Json {
            using E = std::decay_t<decltype(e)>;
            if constexpr (own_payload_form<E>())
                return own_payload(e);
            else
                return config::write_value(e, kPayloadForm);
        },
        event.kind());
}

// The payload of a kind whose own form is a record, and of the kinds
// without an own form whose keys hold no fractional number, no JSON value
// and no process id (payload_text_writable), written straight as text: the
// text json_text gives for their JSON value. False for the rest.
bool append_declared_payload(std::string& out, const KernelEvent& event) {
    return std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (requires { payload_record(e); }) {
                config::append_payload_text(out, payload_record(e));
                return true;
            } else if constexpr (!own_payload_form<E>() && config::payload_text_writable<E>()) {
                config::append_payload_text(out, e);
                return true;
            } else {
                return false;
            }
        },
        event.kind());
}

// The longest string value anywhere in `v` (object keys excluded).
Json* longest_string(Json& v) {
    if (v.is_string()) return &v;
    Json* best = nullptr;
    if (v.is_object() || v.is_array()) {
        for (auto& child : v) {
            Json* c = longest_string(child);
            if (c && (!best || c->get_ref<const std::string&>().size() > best->get_ref<const std::string&>().size()))
                best = c;
        }
    }
    return best;
}

// Bytes that one character of a string takes in JSON text.
std::size_t escaped_size(unsigned char c) {
    switch (c) {
        case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': return 2;
        default: return c < 0x20 ? 6 : 1;
    }
}

// The longest prefix of `s` (on a character boundary) whose JSON text is at
// most `budget` bytes.
std::size_t prefix_within(const std::string& s, std::size_t budget) {
    std::size_t used = 0, i = 0, keep = 0;
    while (i < s.size()) {
        used += escaped_size(static_cast<unsigned char>(s[i]));
        if (used > budget) break;
        ++i;
        if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) keep = i;
    }
    return util::utf8_floor(s, keep);
}

std::size_t escaped_size(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += escaped_size(c);
    return n;
}

}  // namespace

std::string EventDb::event_payload(const KernelEvent& event) {
    // Most events of a turn: no JSON value is built.
    if (std::string text; append_declared_payload(text, event) && text.size() <= kPayloadLimit) return text;
    try {
        Json payload = payload_json(event);
        std::string text = duckdb::json_text(payload);
        // Too long: shorten the longest texts (on character boundaries) until
        // it fits, so that the payload stays a valid JSON object.
        while (text.size() > kPayloadLimit) {
            Json* longest = longest_string(payload);
            if (!longest || longest->get_ref<const std::string&>().empty()) return "{}";
            const std::string& s = longest->get_ref<const std::string&>();
            const std::size_t excess = text.size() - kPayloadLimit;
            const std::size_t own = escaped_size(s);
            *longest = s.substr(0, prefix_within(s, own > excess ? own - excess : 0));
            text = duckdb::json_text(payload);
        }
        return text;
    } catch (const std::exception&) {
        return "{}";
    }
}

}  // namespace corvane
