// The trace tool's `transcript` operation: the stored messages of one
// session, or its messages ranked against a query.
#include <cstdio>

#include "corvane/message_store/message_store.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/trace/trace_tool.hpp"
#include "corvane_tools/trace/trace_transcript.hpp"
#include "trace/score_text.hpp"

namespace corvane::tools::trace_tool {

namespace {

// Missing metadata and metadata that does not parse both come back as nullopt, so a damaged record
// loses only its decoration and the message is still printed.
std::optional<Json> meta_json(const StoredMessage& message) {
    if (!message.meta) return std::nullopt;
    auto parsed = read_json(*message.meta);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// The leading space lets the result follow the role directly: kind "note" gives " [note]", while
// an empty kind or plain "message" adds nothing.
std::string kind_suffix(const StoredMessage& message) {
    if (message.kind.empty() || message.kind == "message") return {};
    return " [" + message.kind + "]";
}

// Whether the caller may read the session's transcript.
Result<void, std::string> check_visible(const TraceToolConfig& config, const std::string& session_id,
                                        const VisibilityScope& scope) {
    // A caller who sees everything is let through before the event store is opened, so this path
    // works without an event database. For the other scopes a store that cannot be opened refuses
    // the transcript.
    if (std::holds_alternative<VisibilityScope::All>(scope.value)) return {};
    auto db = open_event_store(config);
    if (!db) return Err{std::move(db.error())};
    const auto* templates = std::get_if<VisibilityScope::Templates>(&scope.value);
    // Only one of two fixed column expressions is spliced into the SQL; the session id itself is
    // bound as a parameter. The session_created event decides who the session belongs to.
    const std::string sql = std::string("SELECT ") + (templates ? "json_extract_string(payload, '$.template')" : "user_id") +
                            " FROM events WHERE session_id = ? AND event_type = 'session_created' LIMIT 1";
    const std::string denial = templates ? "access denied: session is outside your visibility scope"
                                         : "access denied: session belongs to a different user";
    return duckdb::locked(**db, [&](duckdb::Connection& conn) -> Result<void, std::string> {
        auto statement = conn.prepare(sql);
        if (!statement) return Err{std::move(statement.error())};
        auto result = statement->execute({duckdb::Param(session_id)});
        // A failed execution, an unknown session and a foreign session share the same denial, so
        // the answer does not reveal whether the id exists.
        if (!result || !result->next()) return Err{denial};
        auto value = result->text(0);
        // A NULL owner or template, such as a payload without the template member, counts as no
        // permission.
        if (!value) return Err{denial};
        if (templates) {
            // Names must match exactly, and an empty list of names denies every session.
            for (const auto& name : templates->names) {
                if (*value == name) return {};
            }
            return Err{denial};
        }
        // Reached only when the scope is neither All nor Templates. std::get throws if the variant
        // holds something else, so a further kind of scope needs its own branch above.
        if (*value != std::get<VisibilityScope::User>(scope.value).id) return Err{denial};
        return {};
    });
}

}  // namespace

// The existence check comes first so that an absent database gets its own explanation, distinct
// from one that is there but cannot be opened.
Result<std::shared_ptr<MessageStore>, std::string> open_message_store(const TraceToolConfig& config) {
    if (!platform::path_exists(config.messages_db)) {
        return Err{"no message store at " + config.messages_db + " \u2014 session transcripts are not persisted"};
    }
    auto store = MessageStore::open(config.messages_db);
    if (!store) return Err{"cannot open " + config.messages_db + ": " + store.error()};
    return std::move(*store);
}

// Renders a call as name(arguments): name "grep" with the argument text "x" gives grep(x).
// Arguments that are missing, empty or not a string leave the bare name, and a call without a
// string name gives nullopt.
std::optional<std::string> tool_call_summary(const Json& call) {
    if (!call.is_object()) return std::nullopt;
    auto name = call.find("name");
    if (name == call.end() || !name->is_string()) return std::nullopt;
    auto arguments = call.find("arguments");
    if (arguments != call.end() && arguments->is_string() && !arguments->get_ref<const std::string&>().empty()) {
        return name->get<std::string>() + "(" + truncate_chars(arguments->get_ref<const std::string&>(), 80) + ")";
    }
    return name->get<std::string>();
}

// Metadata of an unexpected shape yields an empty list, and a malformed call is left out without
// dropping its neighbours.
std::vector<std::string> tool_call_summaries(const std::optional<std::string>& meta) {
    std::vector<std::string> out;
    if (!meta) return out;
    auto read = read_json(*meta);
    if (!read || !read->is_object()) return out;
    const Json& parsed = *read;
    auto calls = parsed.find("tool_calls");
    if (calls == parsed.end() || !calls->is_array()) return out;
    for (const Json& call : *calls) {
        if (auto s = tool_call_summary(call)) out.push_back(std::move(*s));
    }
    return out;
}

// Blank content falls back to the tool calls, so a message that only called tools still shows
// something, such as an arrow followed by "read, grep(x)". The count limits the content only; each
// call's arguments have their own limit of 80. With neither content nor calls the result is empty.
std::string message_text(const StoredMessage& message, std::size_t count) {
    if (!util::is_blank(message.content)) return truncate_chars(message.content, count);
    const auto calls = tool_call_summaries(message.meta);
    if (calls.empty()) return {};
    std::string out = "\u2192 ";
    for (std::size_t i = 0; i < calls.size(); ++i) out += (i ? ", " : "") + calls[i];
    return out;
}

// Round 3 gives " [r3]"; a negative number, 2.5 or the string "3" gives nothing.
std::string round_suffix(const StoredMessage& message) {
    auto meta = meta_json(message);
    if (!meta || !meta->is_object()) return {};
    auto round = meta->find("round");
    if (round == meta->end() || !round->is_number_integer()) return {};
    // The signed read is made only for numbers not stored as unsigned, so a very large unsigned
    // round is not mistaken for a negative one.
    if (!round->is_number_unsigned() && round->get<std::int64_t>() < 0) return {};
    return " [r" + std::to_string(round->get<std::uint64_t>()) + "]";
}

// Drops scores of zero or below and keeps the order of the rest. The messages are moved out of the
// argument, which the callers hand over with std::move.
std::vector<StoredMessage> keep_positive_scores(std::vector<StoredMessage> hits) {
    std::vector<StoredMessage> out;
    for (auto& h : hits) {
        if (h.score > 0) out.push_back(std::move(h));
    }
    return out;
}

// Without a search argument it lists the recent messages; with one it prints the session's ranked
// hits. Either way an empty result is a successful outcome with an explanatory sentence.
Result<Outcome, std::string> transcript(const TraceToolConfig& config, const Json& args, const VisibilityScope& scope) {
    const auto session_id = string_arg(args, "session_id");
    if (!session_id) return Err{std::string("session_id is required")};
    // Permission is settled before the message store is opened, so a refused caller learns nothing
    // about the transcript, not even whether one is stored.
    if (auto visible = check_visible(config, *session_id, scope); !visible) return Err{std::move(visible.error())};
    auto store = open_message_store(config);
    if (!store) return Err{std::move(store.error())};
    const std::uint64_t limit = count_arg(args, "limit", 50, 500);
    const auto search = string_arg(args, "search");
    const std::string message_scope = "session:" + *session_id;
    std::string text;
    if (!search) {
        auto messages = (*store)->recent(message_scope, static_cast<std::size_t>(limit));
        if (!messages) return Err{std::move(messages.error())};
        text = std::to_string(messages->size()) + " message(s) for session " + *session_id + " (oldest first):\n";
        for (const auto& m : *messages) {
            text += "[" + m.created_at + "] " + m.role + kind_suffix(m) + round_suffix(m) + ": " + message_text(m, 600) +
                    "\n";
        }
        if (messages->empty()) text += "No messages recorded for this session.";
        return Outcome{std::move(text), std::nullopt};
    }
    auto hits = (*store)->search(message_scope, *search, static_cast<std::size_t>(limit));
    if (!hits) return Err{std::move(hits.error())};
    // The filter runs after the store has applied the limit, so fewer lines than asked for can
    // remain: 50 hits of which 12 score above zero are announced as 12.
    const auto kept = keep_positive_scores(std::move(*hits));
    text = std::to_string(kept.size()) + " transcript match(es) for session " + *session_id + " (best first):\n";
    for (const auto& m : kept) {
        text += "[" + m.created_at + "] " + m.role + kind_suffix(m) + round_suffix(m) + " (score " +
                score_text(m.score) + "): " + message_text(m, 600) + "\n";
    }
    if (kept.empty()) text += "No transcript messages matched the query.";
    return Outcome{std::move(text), std::nullopt};
}

}  // namespace corvane::tools::trace_tool
