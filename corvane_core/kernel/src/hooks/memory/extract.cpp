// Extraction: after a turn, the memorizer turns the exchange into facts and
// an updated summary.
#include <algorithm>

#include "corvane/hooks/judge.hpp"
#include "corvane/hooks/memory.hpp"
#include "corvane/hooks/memory_text.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"

namespace corvane::hooks {
namespace memory {
namespace {

// Accepts a memory as an object or as a positional array, such as ["likes tea", 0.8, ["likes
// coffee"]]. Both forms only set the three pointers, so the type checks below are shared. Fields
// that are left out keep the defaults of ExtractedMemory, and unknown object keys are ignored.
Result<ExtractedMemory, std::string> read_memory(const Json& v) {
    ExtractedMemory m;
    const Json* content = nullptr;
    const Json* importance = nullptr;
    const Json* supersedes = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("content"); it != v.end()) content = &*it;
        if (auto it = v.find("importance"); it != v.end()) importance = &*it;
        if (auto it = v.find("supersedes"); it != v.end()) supersedes = &*it;
    } else if (v.is_array()) {
        // An empty array is refused because content, the first element, is required; the other two
        // may be left off the end.
        if (v.empty() || v.size() > 3) return Err{std::string("invalid length, expected struct ExtractedMemory")};
        content = &v[0];
        if (v.size() > 1) importance = &v[1];
        if (v.size() > 2) supersedes = &v[2];
    } else {
        return Err{std::string("invalid type, expected struct ExtractedMemory")};
    }
    if (!content) return Err{std::string("missing field `content`")};
    if (!content->is_string()) return Err{std::string("invalid type for `content`, expected a string")};
    m.content = content->get<std::string>();
    // Left out and null are different: a missing importance keeps its default, while an explicit
    // null is not a number and is an error.
    if (importance) {
        if (!importance->is_number()) return Err{std::string("invalid type for `importance`, expected f64")};
        m.importance = importance->get<double>();
    }
    if (supersedes) {
        if (!supersedes->is_array()) return Err{std::string("invalid type for `supersedes`, expected a sequence")};
        for (const auto& s : *supersedes) {
            if (!s.is_string()) return Err{std::string("invalid type in `supersedes`, expected a string")};
            m.supersedes.push_back(s.get<std::string>());
        }
    }
    return m;
}

}  // namespace

// All or nothing: one malformed memory rejects the whole reply, so extract never stores part of a
// broken answer. An empty object or array is valid and means there is nothing to store.
Result<ExtractorResponse, std::string> parse_extractor_response(std::string_view text) {
    auto parsed = parse_strict_json(text);
    if (!parsed.ok()) return Err{parsed.error()};
    const Json& v = *parsed;
    const Json* memories = nullptr;
    const Json* summary = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("memories"); it != v.end()) memories = &*it;
        if (auto it = v.find("summary"); it != v.end()) summary = &*it;
    } else if (v.is_array()) {
        // Unlike a single memory, the response has no required field, so an array of zero, one or
        // two elements passes.
        if (v.size() > 2) return Err{std::string("invalid length, expected struct ExtractorResponse")};
        if (v.size() > 0) memories = &v[0];
        if (v.size() > 1) summary = &v[1];
    } else {
        return Err{std::string("invalid type, expected struct ExtractorResponse")};
    }
    ExtractorResponse out;
    if (memories) {
        if (!memories->is_array()) return Err{std::string("invalid type for `memories`, expected a sequence")};
        for (const auto& m : *memories) {
            auto read = read_memory(m);
            if (!read.ok()) return Err{read.error()};
            out.memories.push_back(std::move(*read));
        }
    }
    if (summary) {
        if (!summary->is_string()) return Err{std::string("invalid type for `summary`, expected a string")};
        out.summary = summary->get<std::string>();
    }
    return out;
}

}  // namespace memory

// Waits for the extraction to finish and then returns nullopt whatever its outcome; failures show
// up only in the log.
boost::asio::awaitable<std::optional<std::string>> MemoryHook::after_turn(HookContext ctx, std::optional<Message> user,
                                                                          std::optional<Message> assistant) {
    co_await extract(std::move(ctx), std::move(user), std::move(assistant));
    co_return std::nullopt;
}

// The cheap checks come first, so the database and the memorizer child are used only for a turn
// that passes them all. From there it reads what is known, asks the child, parses the reply and
// writes the result.
boost::asio::awaitable<void> MemoryHook::extract(HookContext ctx, std::optional<Message> user,
                                                 std::optional<Message> assistant) {
    const auto& store = config_.store;
    if (!store.enabled) {
        log::debug(kMemoryLogTarget, "memory: store disabled");
        co_return;
    }
    if (!user || !assistant) {
        log::debug(kMemoryLogTarget, "memory: no question/answer, skipping extraction");
        co_return;
    }
    // Both texts are trimmed before they are measured, so padding with blanks can't lift an
    // exchange over the minimum.
    const std::string question(util::trim_unicode(user->content));
    const std::string answer(util::trim_unicode(assistant->content));
    const std::size_t q_len = util::utf8_length(question), a_len = util::utf8_length(answer);
    if (q_len < store.min_question_chars || a_len < store.min_answer_chars) {
        log::debug(kMemoryLogTarget, "memory: exchange too short, skipping extraction", {{"q_len", q_len}, {"a_len", a_len}});
        co_return;
    }
    const std::string scope = memory::scope_key(ctx);
    // A configured 0 is raised to 1, since it is the divisor of the modulo below.
    const std::uint64_t every = std::max<std::uint64_t>(store.memorize_every, 1);
    // Counts turns per scope, not per session. Exchanges rejected above as too short don't advance
    // the counter.
    const std::uint64_t n = counters_.with(std::uint64_t{0}, [&](auto& counts) { return ++counts[scope]; });
    // With every set to 3, turns 1 and 2 are skipped and turn 3 goes on. The value 0 comes only
    // from the fallback of counters_.with, and then extraction goes ahead instead of being
    // skipped.
    if (n != 0 && n % every != 0) {
        log::debug(kMemoryLogTarget, "memory: batching — skipping memorizer this turn", {{"scope", scope}});
        co_return;
    }
    if (!ctx.kernel) {
        log::debug(kMemoryLogTarget, "memory: no kernel services, skipping extraction");
        co_return;
    }
    const std::string session = memory::session_key(ctx);
    // Carries both results out of the blocking closure, so the database is visited in one trip.
    struct Known {
        std::optional<std::string> summary;
        std::vector<std::string> facts;
    };
    // The summary of the whole scope is preferred, and that of this session's episode stands in
    // when there is none. The facts are at most 100 that aren't stale, highest importance first.
    Known known = co_await platform::run_blocking([&] {
        Known k;
        k.summary = user_summary(scope);
        if (!k.summary) k.summary = episode_summary(scope, session);
        k.facts = top_facts(scope, 100);
        return k;
    });
    // The "(none)" markers used here and for the facts tell the model that a section is empty
    // rather than cut off.
    const std::string summary = known.summary ? std::string(util::trim_unicode(*known.summary)) : std::string();
    std::string request = "Current summary:\n" + (summary.empty() ? std::string("(none)") : summary) + "\n\nKnown facts:\n";
    if (known.facts.empty()) {
        request += "(none)";
    } else {
        for (std::size_t i = 0; i < known.facts.size(); ++i) request += (i ? "\n- " : "- ") + known.facts[i];
    }
    // Question and answer are cut separately, so a long answer can't push the question out of the
    // request.
    request += "\n\nLatest exchange:\nuser: " + std::string(util::utf8_prefix(question, 2000)) +
               "\nassistant: " + std::string(util::utf8_prefix(answer, 6000)) + "\n\nKeep the updated summary under " +
               std::to_string(store.summary_max_chars) + " characters.";

    JudgeCall call;
    call.name = ctx.agent + "-memorizer";
    // A blank setting counts as not set: the instructions fall back to the built-in text, and the
    // model name is passed on as an empty string.
    call.instructions = util::is_blank(store.extractor_instructions) ? std::string(memory::EXTRACTOR_INSTRUCTIONS)
                                                                     : store.extractor_instructions;
    call.model =
        util::is_blank(store.memorizer_model) ? std::string() : std::string(util::trim_unicode(store.memorizer_model));
    call.request = std::move(request);
    // Holds ctx by reference, which works because ctx is a parameter kept in this coroutine's
    // frame until ask_child has returned.
    call.before_send = [&](const Pid& child) {
        log::debug(kMemoryLogTarget, "memory: asking memorizer",
                   {{"memorizer", child.short_str()}, {"parent", ctx.pid.short_str()}});
    };
    auto exchange = co_await ask_child(ctx, std::move(call));
    // The stage decides what exchange.text means: error text after a failed spawn or send,
    // otherwise the reply to parse.
    if (exchange.stage == JudgeExchange::Stage::SpawnFailed) {
        log::warn(kMemoryLogTarget, "memory: failed to spawn memorizer child process", {{"error", exchange.text}});
        co_return;
    }
    if (exchange.stage == JudgeExchange::Stage::SendFailed) {
        log::debug(kMemoryLogTarget, "memory: memorizer child failed",
                   {{"memorizer", exchange.child.short_str()}, {"error", exchange.text}});
        co_return;
    }
    auto parsed = memory::parse_extractor_response(extract_json(exchange.text));
    if (!parsed.ok()) {
        log::warn(kMemoryLogTarget, "memory: memorizer returned invalid JSON", {{"error", parsed.error()}});
        co_return;
    }
    // All writes share one blocking call. The closure uses scope, session and parsed by reference,
    // and they stay alive in the suspended frame.
    co_await platform::run_blocking([&] {
        for (const auto& m : parsed->memories) {
            const std::string content(util::trim_unicode(m.content));
            // A memory without content is skipped as a whole, including its supersedes list.
            if (content.empty()) continue;
            // The model's number isn't bound to the range, so 1.7 is stored as 1.0 and -0.2 as
            // 0.0, the same limits adjust_importance keeps.
            const double importance = std::clamp(m.importance, 0.0, 1.0);
            if (upsert_fact(scope, content, importance))
                log::debug(kMemoryLogTarget, "memory: stored fact", {{"scope", scope}});
            // Runs whether or not the fact above was stored. Blank entries are passed over, and
            // each other entry may retire several facts.
            for (const auto& old : m.supersedes) {
                if (util::is_blank(old)) continue;
                if (auto retired = retire_facts(scope, util::trim_unicode(old)); retired > 0)
                    log::debug(kMemoryLogTarget, "memory: retired superseded facts", {{"scope", scope}, {"retired", retired}});
            }
        }
        const std::string new_summary(util::trim_unicode(parsed->summary));
        // A blank summary leaves the stored ones untouched. Otherwise the same text goes to the
        // scope's summary and to this session's episode, the two places the next extraction reads
        // from.
        if (!new_summary.empty()) {
            upsert_user_summary(scope, new_summary);
            upsert_episode(scope, session, new_summary);
        }
    });
}

}  // namespace corvane::hooks
