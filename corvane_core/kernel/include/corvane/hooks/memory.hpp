#pragma once
// The memory hook: long-term facts, a user summary and per-session episode
// summaries per scope, in a DuckDB file of its own. Recall offers them to a
// relevance judge before a user message; extraction asks a memorizer after a
// turn. Every database call runs under the connection lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/hooks/memory_config.hpp"
#include "corvane/hooks/poisonable.hpp"
#include "corvane/kernel/hook.hpp"
#include "corvane/util/result.hpp"

namespace corvane::hooks {

inline constexpr std::string_view kMemoryLogTarget = "corvane_core::hooks::memory";

namespace memory {

inline constexpr std::string_view MEMORY_JUDGE_INSTRUCTIONS =
    "You are a memory relevance judge. You receive the user's current message and a list of candidate memories "
    "(facts about the user and summaries of previous conversations). Decide which candidates are relevant and useful "
    "context for responding to the user message. If none are relevant, return an empty list. Respond with JSON only: "
    "{\"indexes\": [<candidate numbers>], \"confidence\": <0.0 to 1.0>}.";
inline constexpr std::string_view MEMORY_JUDGE_REQUEST_TAIL =
    "Select the candidates that are relevant and useful context for responding to the user message. If none are "
    "relevant, return an empty list. Respond with JSON only: {\"indexes\": [<candidate numbers>], \"confidence\": "
    "<0.0 to 1.0>}";
inline constexpr std::string_view MEMORY_PREAMBLE =
    "The following is long-term memory about this user from previous conversations. Use it naturally when relevant; "
    "do not mention the memory system to the user.";
inline constexpr std::string_view EXTRACTOR_INSTRUCTIONS =
    "You are a memory extractor for a personal assistant. You receive the assistant's ongoing summary of the "
    "conversation with the user, the known facts about the user, and the latest user/assistant exchange. Extract "
    "durable facts about the user worth remembering long-term (identity, preferences, goals, important context), and "
    "produce an updated conversation summary. Facts must be short, self-contained, in third person (\"The user "
    "...\"), and written in the language the user speaks in the conversation, so they match future questions in that "
    "language. Do not extract transient or trivial details. importance: 0.0 to 1.0 (how durable/valuable the fact "
    "is). When a new fact contradicts or corrects an existing one (e.g. the user moved), list the old fact text(s) in "
    "that memory's \"supersedes\" array so they are retired. If there is nothing worth remembering, return an empty "
    "memories list. The updated summary merges the current summary with new information and stays concise. Respond "
    "with JSON only: {\"memories\": [{\"content\": \"...\", \"importance\": 0.9, \"supersedes\": [\"old fact\"]}], "
    "\"summary\": \"...\"}.";

struct RecallCandidate {
    std::string content;
    std::string kind;  // "fact" or "episode"
    std::optional<std::int64_t> memory_id;
    double importance = 0.0;
    std::optional<std::string> created_at;
};

// The relevance judge's verdict.
struct JudgeResponse {
    std::vector<std::uint64_t> indexes;
    double confidence = 0.0;
};
Result<JudgeResponse, std::string> parse_judge_response(std::string_view text);

struct ExtractedMemory {
    std::string content;
    double importance = 0.5;
    std::vector<std::string> supersedes;
};
struct ExtractorResponse {
    std::vector<ExtractedMemory> memories;
    std::string summary;
};
Result<ExtractorResponse, std::string> parse_extractor_response(std::string_view text);

std::string candidate_line(const RecallCandidate& candidate, std::size_t number);
// "today", "1d ago", "5d ago", "1mo ago", "1y ago"; empty for an unreadable time.
std::string age_text(std::string_view created_at);

}  // namespace memory

class MemoryHook : public Hook {
public:
    // Opens (creating) the database at `config.db_path` and brings its schema up to date.
    static Result<std::shared_ptr<MemoryHook>, std::string> open(config::MemoryConfig config, const std::string& name);

    boost::asio::awaitable<HookOutcome> before_user_message(HookContext ctx, Message& message) override;
    boost::asio::awaitable<std::optional<std::string>> after_turn(HookContext ctx, std::optional<Message> user,
                                                                  std::optional<Message> assistant) override;
    boost::asio::awaitable<void> merge_scope(std::string from, std::string to) override;
    boost::asio::awaitable<std::optional<Json>> scope_snapshot(std::string scope) override;
    boost::asio::awaitable<std::uint64_t> feedback(std::string scope, std::string vote) override;

    // Recall and extraction (the two turn hook points).
    boost::asio::awaitable<HookOutcome> recall(HookContext ctx, const Message& message);
    boost::asio::awaitable<void> extract(HookContext ctx, std::optional<Message> user, std::optional<Message> assistant);

    // Store operations; each blocks on the database under the connection lock.
    bool upsert_fact(const std::string& scope, std::string_view content, double importance);
    std::uint64_t retire_facts(const std::string& scope, std::string_view text);
    std::vector<std::string> top_facts(const std::string& scope, std::uint64_t limit);
    std::optional<std::string> user_summary(const std::string& scope);
    std::optional<std::string> episode_summary(const std::string& scope, const std::string& session);
    bool upsert_user_summary(const std::string& scope, std::string_view summary);
    bool upsert_episode(const std::string& scope, const std::string& session, std::string_view summary);
    Result<std::uint64_t, std::string> merge_scope_rows(const std::string& from, const std::string& to);
    Json snapshot(const std::string& scope);
    std::uint64_t adjust_importance(const std::string& scope, const std::string& vote);
    // Candidates for a recall of `message` in `scope` (facts best first, then
    // the summary), read under the lock.
    std::vector<memory::RecallCandidate> recall_candidates(const std::string& scope, std::string_view message);

    const config::MemoryConfig& config() const { return config_; }
    // The connection behind its lock, for operations beyond the ones above.
    Poisonable<duckdb::SharedConnectionPtr>& connection() { return db_; }
    Poisonable<std::unordered_map<std::string, std::uint64_t>>& exchange_counters() { return counters_; }

private:
    MemoryHook(config::MemoryConfig config, duckdb::SharedConnectionPtr conn)
        : config_(std::move(config)), db_(std::move(conn)) {}
    void prune_facts(duckdb::Connection& conn, const std::string& scope);

    config::MemoryConfig config_;
    Poisonable<duckdb::SharedConnectionPtr> db_;
    Poisonable<std::unordered_map<std::string, std::uint64_t>> counters_;
};

}  // namespace corvane::hooks
