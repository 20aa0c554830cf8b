/*
 * Rebuilds a conversation from its stored rows, and writes the JSON metadata that the rebuilding
 * reads back. The rows after the last closing marker are walked twice: backwards for the newest
 * user message that names a template, then forwards to turn rows into context messages. A last
 * pass makes tool calls and tool answers match. Missing or malformed metadata leads to skipped
 * fields or rows, not to an error.
 */
#include "corvane/kernel/stored_conversation.hpp"

#include <algorithm>
#include <set>

#include "corvane/util/json.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/json_write.hpp"

namespace corvane {
namespace {

// Absent, unparsable and non-object metadata all come back as JSON null, which string_member() and
// stored_calls() treat as having no members.
Json meta_object(const std::optional<std::string>& meta) {
    if (!meta) return nullptr;
    auto read = read_json(*meta);
    if (!read || !read->is_object()) return nullptr;
    return std::move(*read);
}

std::optional<std::string> string_member(const Json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<ToolCallRequest> stored_calls(const Json& meta) {
    std::vector<ToolCallRequest> calls;
    if (!meta.is_object()) return calls;
    auto list = meta.find("tool_calls");
    if (list == meta.end() || !list->is_array()) return calls;
    for (const auto& call : *list) {
        auto id = string_member(call, "id");
        auto name = string_member(call, "name");
        // Without an id no answer could be matched to the call. Missing arguments, by contrast,
        // are filled in as an empty object.
        if (!id || !name) continue;
        calls.push_back({std::move(*id), std::move(*name), string_member(call, "arguments").value_or("{}")});
    }
    return calls;
}

// The context message a row stands for; nothing for rows the context never
// held (notices, warnings, markers).
std::optional<Message> context_message(const StoredMessage& row) {
    if (row.role == "user" && row.kind == "message") return Message::user(row.content);
    if (row.role == "assistant" && (row.kind == "message" || row.kind == "hook")) return Message::assistant(row.content);
    if (row.role == "assistant" && row.kind == "tool_call") {
        Message m = Message::assistant(row.content);
        auto calls = stored_calls(meta_object(row.meta));
        // The field stays unset when no usable call was read, because paired() takes its mere
        // presence as a sign that answers must follow.
        if (!calls.empty()) m.tool_calls = std::move(calls);
        return m;
    }
    if (row.role == "tool" && row.kind == kToolResultKind) {
        auto id = string_member(meta_object(row.meta), "tool_call_id");
        if (!id) return std::nullopt;
        return Message::tool(std::move(*id), row.content);
    }
    return std::nullopt;
}

// Every call answered right after it, every answer after its call: a call
// short of answers keeps its text only (with its answers dropped), an answer
// without a call is dropped.
std::vector<Message> paired(std::vector<Message> in) {
    std::vector<Message> out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        Message& m = in[i];
        // An answer met here follows no call: the answers behind a call are consumed by the inner
        // scan below, which moves i past them.
        if (m.role == Role::Tool) {
            ++i;
            continue;
        }
        if (!m.tool_calls) {
            out.push_back(std::move(m));
            ++i;
            continue;
        }
        std::set<std::string> wanted;
        for (const auto& call : *m.tool_calls) wanted.insert(call.id);
        std::size_t end = i + 1;
        std::set<std::string> answered;
        while (end < in.size() && in[end].role == Role::Tool) {
            if (in[end].tool_call_id) answered.insert(*in[end].tool_call_id);
            ++end;
        }
        // Comparing sets ignores the order of the answers. Calls a and b answered as b, a are kept
        // whole; answered by a alone, or by a and c, the call loses its tool_calls and the answers
        // are left out.
        if (answered == wanted) {
            for (std::size_t j = i; j < end; ++j) out.push_back(std::move(in[j]));
        } else {
            m.tool_calls.reset();
            // With its calls gone, a message without text would be empty, so it is dropped as
            // well.
            if (!m.content.empty()) out.push_back(std::move(m));
        }
        i = end;
    }
    return out;
}

}  // namespace

std::string session_scope(std::string_view session_id) { return "session:" + std::string(session_id); }

std::string user_message_meta(const std::optional<std::string>& user_id, const std::string& template_name,
                              const std::optional<TemplateVars>& vars) {
    // {"user_id":…,"template":…,"template_vars":{…}}, the variables in their
    // order; written in place, twice a turn.
    std::string meta;
    // The 4 is the length of null, written when there is no user id. The size is an estimate:
    // variables and escapes can still make the string grow.
    meta.reserve(40 + template_name.size() + (user_id ? user_id->size() : 4));
    meta += "{\"user_id\":";
    util::append_json_string_or_null(meta, user_id);
    meta += ",\"template\":";
    util::append_json_string(meta, template_name);
    if (vars && !vars->empty()) {
        meta += ",\"template_vars\":{";
        bool first = true;
        for (const auto& [key, value] : *vars) {
            if (!first) meta.push_back(',');
            first = false;
            util::append_json_string(meta, key);
            meta.push_back(':');
            util::append_json_string(meta, value);
        }
        meta.push_back('}');
    }
    meta.push_back('}');
    return meta;
}

// context_message() needs tool_call_id to rebuild the answer; a tool result row without it is left
// out of the context.
std::string tool_result_meta(const std::string& call_id, std::uint64_t round) {
    Json meta = Json::object();
    meta["round"] = round;
    meta["tool_call_id"] = call_id;
    return meta.dump();
}

std::optional<StoredConversation> stored_conversation(const std::vector<StoredMessage>& rows) {
    // Ends one past the last closing marker, or at 0 if there is none. With five rows and the
    // marker at index 2, begin is 3; with the marker in the last row nothing is left and the
    // result is empty.
    std::size_t begin = rows.size();
    while (begin > 0 && rows[begin - 1].kind != kSessionClosedKind) --begin;
    std::optional<StoredConversation> out;
    // Newest row first, so the latest template in use wins. User messages without a readable
    // template name are passed over, and the search goes on to older ones.
    for (std::size_t i = rows.size(); i > begin && !out; --i) {
        const StoredMessage& row = rows[i - 1];
        if (row.role != "user" || row.kind != "message") continue;
        const Json meta = meta_object(row.meta);
        auto template_name = string_member(meta, "template");
        if (!template_name) continue;
        out.emplace();
        out->user_id = string_member(meta, "user_id");
        out->template_name = std::move(*template_name);
        // meta is known to be an object here, since a template name could not have been read from
        // anything else. Variables whose value is not a string are skipped.
        if (auto vars = meta.find("template_vars"); vars != meta.end() && vars->is_object()) {
            TemplateVars v;
            for (const auto& [key, value] : vars->items())
                if (value.is_string()) v.emplace(key, value.get<std::string>());
            out->template_vars = std::move(v);
        }
    }
    // Without a template the whole result is empty, even if there are rows that would give
    // messages.
    if (!out) return std::nullopt;
    std::vector<Message> messages;
    // Starts at begin and not at the row that gave the template, so earlier messages of the same
    // stretch are kept.
    for (std::size_t i = begin; i < rows.size(); ++i)
        if (auto m = context_message(rows[i])) messages.push_back(std::move(*m));
    out->messages = paired(std::move(messages));
    return out;
}

// max_tokens is widened before the addition, so where std::size_t has 64 bits a value near the
// 32-bit maximum cannot wrap. For example, 8000 gives 8256, while 200000 is held at 100000.
std::size_t resume_row_limit(std::uint32_t max_tokens) {
    constexpr std::size_t kTurnExtras = 256;
    constexpr std::size_t kMost = 100000;
    return std::min<std::size_t>(std::size_t{max_tokens} + kTurnExtras, kMost);
}

}  // namespace corvane
