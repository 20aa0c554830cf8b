// Recall: before a user message, the judge picks stored items worth showing
// the model.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "corvane/duckdb/collect.hpp"
#include "corvane/hooks/judge.hpp"
#include "corvane/hooks/memory.hpp"
#include "corvane/hooks/memory_text.hpp"
#include "corvane/kernel/kernel_handle.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"

namespace corvane::hooks {
namespace memory {

// Turns a stored timestamp into a rough age, or an empty string if it can't be read; callers then
// leave the age out. Only the first 19 characters count, so "2024-05-01 10:00:00.123" is read
// without its fraction.
std::string age_text(std::string_view created_at) {
    const std::string head(util::utf8_prefix(created_at, 19));
    std::tm tm{};
    int consumed = 0;
    // Six parsed fields aren't enough: %n records how far the scan got, and comparing that with
    // the length rejects text left over after the seconds.
    if (std::sscanf(head.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
        consumed != static_cast<int>(head.size()))
        return {};
    // std::tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4. The range
    // check has to come after this shift.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // Needed because timegm normalizes out-of-range fields instead of failing, so month 13 would
    // silently become January of the next year. A second of 60 is let through for leap seconds.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return {};
    // timegm reads the fields as UTC, where mktime would apply the local zone; the other side of
    // the subtraction is utc_now.
    const std::int64_t then = ::timegm(&tm);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::utc_now().time_since_epoch()).count();
    // Ages are elapsed seconds, not calendar days, and round down: 200000 s gives "2d ago" and 45
    // days give "1mo ago". A month is 30 days and a year 365, so 360 days read "12mo ago". A time
    // in the future is negative and gives "today".
    const std::int64_t s = now - then;
    if (s < 86400) return "today";
    if (s < 172800) return "1d ago";
    if (s < 2592000) return std::to_string(s / 86400) + "d ago";
    if (s < 31536000) return std::to_string(s / 2592000) + "mo ago";
    return std::to_string(s / 31536000) + "y ago";
}

// Builds one line of the judge's list, such as "0: [fact] (importance 0.80, learned 2d ago) likes
// tea". Other kinds get no annotation, and neither does a fact with zero importance and no
// readable date.
std::string candidate_line(const RecallCandidate& c, std::size_t number) {
    std::vector<std::string> parts;
    if (c.kind == "fact") {
        if (c.importance > 0.0) parts.push_back(fmt::format("importance {:.2f}", c.importance));
        if (c.created_at)
            if (auto age = age_text(*c.created_at); !age.empty()) parts.push_back("learned " + age);
    }
    std::string annotation;
    if (!parts.empty()) {
        annotation = "(";
        for (std::size_t i = 0; i < parts.size(); ++i) annotation += (i ? ", " : "") + parts[i];
        annotation += ") ";
    }
    return std::to_string(number) + ": [" + c.kind + "] " + annotation + c.content;
}

// Takes an object or the positional form, such as [[0, 2], 0.9]. Missing parts keep the defaults
// of JudgeResponse, while a part of the wrong type fails the whole parse.
Result<JudgeResponse, std::string> parse_judge_response(std::string_view text) {
    auto parsed = parse_strict_json(text);
    if (!parsed.ok()) return Err{parsed.error()};
    const Json& v = *parsed;
    JudgeResponse out;
    const Json* indexes = nullptr;
    const Json* confidence = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("indexes"); it != v.end()) indexes = &*it;
        if (auto it = v.find("confidence"); it != v.end()) confidence = &*it;
    } else if (v.is_array()) {
        if (v.size() > 2) return Err{std::string("invalid length, expected at most 2 elements")};
        if (v.size() > 0) indexes = &v[0];
        if (v.size() > 1) confidence = &v[1];
    } else {
        return Err{std::string("invalid type, expected struct JudgeResponse")};
    }
    if (indexes) {
        if (!indexes->is_array()) return Err{std::string("invalid type for `indexes`, expected a sequence")};
        for (const auto& i : *indexes) {
            // Negative numbers and fractions such as -1 or 1.0 are refused here. Whether an index
            // lies within the candidate list is checked later in recall, since the list isn't
            // known here.
            if (!i.is_number_unsigned()) return Err{std::string("invalid value in `indexes`, expected u64")};
            out.indexes.push_back(i.get<std::uint64_t>());
        }
    }
    if (confidence) {
        if (!confidence->is_number()) return Err{std::string("invalid type for `confidence`, expected f64")};
        out.confidence = confidence->get<double>();
    }
    return out;
}

}  // namespace memory

namespace {

// Stable sort keys of a stored fact.
struct Scored {
    duckdb::MemoryRow row;
    double similarity = 0.0;
    // The first 19 characters of created_at, or empty when there is none. In this fixed-width
    // form, comparing the strings also orders them by time, so no parsing is needed.
    std::string sort_time;
};

memory::RecallCandidate fact_candidate(const Scored& s) {
    memory::RecallCandidate c;
    c.content = s.row.content;
    c.kind = "fact";
    c.memory_id = s.row.id;
    c.importance = s.row.importance;
    // An empty sort_time leaves created_at unset, which keeps the age out of the candidate line
    // and the injected text.
    if (!s.sort_time.empty()) c.created_at = s.sort_time;
    return c;
}

// Needs a non-empty `from`; callers pass literal placeholders. The search resumes behind the
// inserted text, so a replacement that contains the placeholder isn't expanded again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// Builds the injected text. A blank template gives the built-in layout, which leaves out the
// heading of an empty section. Otherwise the placeholders are filled in, and a template without
// any is injected as it stands.
std::string recall_text(const std::string& inject_template, const std::vector<std::string>& facts,
                        const std::vector<std::string>& summaries) {
    if (util::is_blank(inject_template)) {
        std::string text(memory::MEMORY_PREAMBLE);
        if (!facts.empty()) {
            text += "\n\nKnown facts:";
            for (const auto& f : facts) text += "\n- " + f;
        }
        if (!summaries.empty()) {
            text += "\n\nPrevious conversation summary:";
            for (const auto& s : summaries) text += "\n" + s;
        }
        return text;
    }
    // An empty list gives an empty string, so its placeholder simply disappears from the text.
    auto lines = [](const std::vector<std::string>& items) {
        std::string out;
        for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "\n- " : "- ") + items[i];
        return out;
    };
    // The combined form for {{memories}}: facts first, then summaries marked by a prefix, since
    // both share one list.
    std::string memories;
    for (const auto& f : facts) memories += "- " + f + "\n";
    for (const auto& s : summaries) memories += "Summary of a previous conversation: " + s + "\n";
    memories = std::string(util::trim_unicode(memories));  // it starts with "- " or "Summary"
    std::string text(util::trim_unicode(inject_template));
    text = replace_all(std::move(text), "{{facts}}", lines(facts));
    text = replace_all(std::move(text), "{{summaries}}", lines(summaries));
    text = replace_all(std::move(text), "{{memories}}", memories);
    return text;
}

}  // namespace

// Collects what the judge may choose from: facts that share something with the message, then other
// facts if backfill is on, and one summary at the end. The whole selection runs under one
// connection lock. A failed fact query returns nothing, not even the summary.
std::vector<memory::RecallCandidate> MemoryHook::recall_candidates(const std::string& scope, std::string_view message) {
    using Candidates = std::vector<memory::RecallCandidate>;
    return db_.with(Candidates{}, [&](duckdb::SharedConnectionPtr& db) {
        Candidates out;
        auto conn = db->lock();
        auto rows = conn->query(
            "SELECT id, content, importance, CAST(created_at AS VARCHAR) FROM memories WHERE scope_key = ? AND "
            "COALESCE(stale, 0) = 0 ORDER BY id DESC",
            {scope});
        if (!rows.ok()) return out;
        std::vector<Scored> scored, unscored;
        for (auto& row : duckdb::collect_memory_rows(*rows)) {
            Scored s;
            // Similarity and sort time are read from the row before it is moved into s; after the
            // move its strings could no longer be relied on.
            s.similarity = memory::jaccard_similarity(message, row.content);
            s.sort_time = row.created_at ? std::string(util::utf8_prefix(*row.created_at, 19)) : std::string();
            s.row = std::move(row);
            (s.similarity > 0.0 ? scored : unscored).push_back(std::move(s));
        }
        // Similarity decides first, so 0.4 beats 0.2 whatever the importance; importance and then
        // age break ties. The rows arrive by descending id and the sort is stable, so full ties
        // keep the higher id in front.
        std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
            if (a.similarity != b.similarity) return a.similarity > b.similarity;
            if (a.row.importance != b.row.importance) return a.row.importance > b.row.importance;
            return a.sort_time > b.sort_time;
        });
        const std::size_t max = config_.max_candidates;
        for (const auto& s : scored) {
            if (out.size() >= max) break;
            out.push_back(fact_candidate(s));
        }
        // Fills only the places left over: with a maximum of 10 and 4 matching facts, up to 6
        // unrelated ones follow. Similarity is zero for all of these, so it isn't compared.
        if (config_.backfill && out.size() < max) {
            std::stable_sort(unscored.begin(), unscored.end(), [](const Scored& a, const Scored& b) {
                if (a.row.importance != b.row.importance) return a.row.importance > b.row.importance;
                return a.sort_time > b.sort_time;
            });
            for (const auto& s : unscored) {
                if (out.size() >= max) break;
                out.push_back(fact_candidate(s));
            }
        }
        // Looks at the first row only. A blank text counts as missing, which lets the caller below
        // move on to the next source.
        auto summary = [&](std::string_view sql) -> std::optional<std::string> {
            auto r = conn->query(sql, {scope});
            if (!r.ok()) return std::nullopt;
            auto texts = duckdb::collect_text_rows(*r);
            if (texts.empty() || util::is_blank(texts.front())) return std::nullopt;
            return std::string(util::trim_unicode(texts.front()));
        };
        // The scope's own summary wins over its most recently updated episode. Either is added as
        // kind "episode" and outside the maximum, so the list can hold one more than
        // max_candidates.
        auto text = summary("SELECT summary FROM user_summaries WHERE scope_key = ?");
        if (!text) text = summary("SELECT summary FROM episodes WHERE scope_key = ? ORDER BY updated_at DESC LIMIT 1");
        if (text) out.push_back(memory::RecallCandidate{*text, "episode", std::nullopt, 0.0, std::nullopt});
        return out;
    });
}

// The message is handed on as const: recalled text travels back in the outcome and the user's
// message stays as it was.
boost::asio::awaitable<HookOutcome> MemoryHook::before_user_message(HookContext ctx, Message& message) {
    co_return co_await recall(std::move(ctx), message);
}

// Each early exit returns an empty HookOutcome, so nothing is injected when there is too little
// text, no candidate, no judge or no confident verdict.
boost::asio::awaitable<HookOutcome> MemoryHook::recall(HookContext ctx, const Message& message) {
    const std::string trimmed(util::trim_unicode(message.content));
    if (util::utf8_length(trimmed) < config_.store.min_question_chars) co_return HookOutcome{};
    const std::string scope = memory::scope_key(ctx);
    // Runs before the kernel check, so a scope with nothing stored ends quietly instead of logging
    // that the judge is unavailable.
    auto candidates = co_await platform::run_blocking([&] { return recall_candidates(scope, trimmed); });
    if (candidates.empty()) co_return HookOutcome{};

    auto unavailable = [](const std::string& error) {
        log::debug(kMemoryLogTarget, "memory: judge unavailable, staying neutral", {{"error", error}});
        return HookOutcome{};
    };
    if (!ctx.kernel) co_return unavailable("no kernel services (LLM unavailable)");

    std::string request = "User message:\n" + trimmed + "\n\nCandidate memories:\n";
    // Numbering starts at 0, so a number in the judge's answer is directly an index into
    // candidates. Neither the list nor its order may change until the verdict has been applied.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        request += (i ? "\n" : "") + memory::candidate_line(candidates[i], i);
    request += "\n\n" + std::string(memory::MEMORY_JUDGE_REQUEST_TAIL);

    JudgeCall call;
    call.name = ctx.agent + "-memjudge";
    call.instructions = util::is_blank(config_.judge_instructions) ? std::string(memory::MEMORY_JUDGE_INSTRUCTIONS)
                                                                    : config_.judge_instructions;
    call.model = util::is_blank(config_.judge_model) ? std::string() : std::string(util::trim_unicode(config_.judge_model));
    call.request = std::move(request);
    call.before_send = [&](const Pid& child) {
        log::debug(kMemoryLogTarget, "memory: asking relevance judge",
                   {{"judge", child.short_str()}, {"parent", ctx.pid.short_str()}});
    };
    auto exchange = co_await ask_child(ctx, std::move(call));
    // Failed spawns and failed sends are treated alike here: in both cases the turn goes on
    // without memories.
    if (exchange.stage != JudgeExchange::Stage::Answered) co_return unavailable(exchange.text);

    auto verdict = memory::parse_judge_response(extract_json(exchange.text));
    if (!verdict.ok()) co_return unavailable(verdict.error());
    // The threshold itself is enough; only a lower confidence is dropped.
    if (verdict->confidence < config_.min_confidence) {
        log::debug(kMemoryLogTarget, "memory: judge below threshold", {{"confidence", verdict->confidence}});
        co_return HookOutcome{};
    }
    std::vector<std::uint64_t> kept;
    // Drops numbers outside the list and repeats while keeping the judge's order. With 5
    // candidates, the answer [2, 2, 9] leaves just 2. The later access to candidates[i] relies on
    // this bound.
    for (auto i : verdict->indexes)
        if (i < candidates.size() && std::find(kept.begin(), kept.end(), i) == kept.end()) kept.push_back(i);
    if (kept.empty()) co_return HookOutcome{};

    std::vector<std::string> facts, summaries;
    std::vector<std::int64_t> recalled;
    for (auto i : kept) {
        const auto& c = candidates[i];
        // Episodes go to their own list and skip the code below: they get no age and have no
        // memory id to mark as accessed.
        if (c.kind == "episode") {
            summaries.push_back(c.content);
            continue;
        }
        std::string text = c.content;
        if (c.created_at)
            if (auto age = memory::age_text(*c.created_at); !age.empty()) text += " (learned " + age + ")";
        facts.push_back(std::move(text));
        if (c.memory_id) recalled.push_back(*c.memory_id);
    }
    // Marks only facts that are really injected, not all candidates. The new last_accessed_at
    // opens the window in which adjust_importance applies a vote, and it helps a fact survive
    // prune_facts among equals. A failed update is ignored, so it can't hold back the recall.
    if (!recalled.empty())
        co_await platform::run_blocking([&] {
            db_.with(0, [&](duckdb::SharedConnectionPtr& db) {
                auto conn = db->lock();
                for (auto id : recalled)
                    (void)conn->execute(
                        "UPDATE memories SET last_accessed_at = now(), access_count = access_count + 1 WHERE scope_key "
                        "= ? AND id = ?",
                        {scope, id});
                return 0;
            });
        });

    HookOutcome out;
    out.inject.push_back(Message::system(recall_text(config_.inject_template, facts, summaries)));
    // Counts the items shown, so 3 facts and 1 summary put 4 into the notice and the log.
    const std::size_t count = facts.size() + summaries.size();
    if (!util::is_blank(config_.notice)) out.notice = replace_all(config_.notice, "{{count}}", std::to_string(count));
    log::info(kMemoryLogTarget, "memory: recalling memories", {{"agent", ctx.agent}, {"scope", scope}, {"count", count}});
    co_return out;
}

}  // namespace corvane::hooks
