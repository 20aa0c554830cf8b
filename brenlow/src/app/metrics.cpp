/*
 * Writes the server's figures as metrics text. metrics_route first does the file work on the
 * blocking pool, then metrics_text passes one MetricsText through the turn, model, store and
 * process writers. Each family is announced before its samples. An absent figure gets no sample,
 * save the model timestamps, which use 0. The store figures are gathered by stores_of, which joins
 * settings, notices and writer figures under the store's name.
 */
#include "brenlow/app/metrics.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <vector>

#include "brenlow/server/blocking.hpp"
#include "brenlow/server/metrics_text.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/kernel/turn_outcome.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/platform/descriptors.hpp"
#include "corvane/spending_store/spending_store.hpp"

namespace brenlow::app {
namespace {

using corvane::duckdb::StoreCondition;
using corvane::duckdb::StoreNotice;
using server::MetricsText;

// The stores a server keeps, by the name their notices give and the setting
// of their file.
struct StoreSetting {
    // Matched as text with the names in the notices and with the literals in stores_of; a
    // different spelling would give the store a second entry.
    std::string_view name;
    std::string corvane::config::LoggingConfig::*path;
};
constexpr std::array<StoreSetting, 9> kStoreSettings{{
    {"event store", &corvane::config::LoggingConfig::duckdb_path},
    {"message store", &corvane::config::LoggingConfig::messages_db_path},
    {"state store", &corvane::config::LoggingConfig::state_db_path},
    {"access log", &corvane::config::LoggingConfig::access_db_path},
    {"cron store", &corvane::config::LoggingConfig::cron_db_path},
    {"user registry", &corvane::config::LoggingConfig::user_db_path},
    {"workflow store", &corvane::config::LoggingConfig::workflow_db_path},
    {"bench store", &corvane::config::LoggingConfig::bench_db_path},
    {"spending store", &corvane::config::LoggingConfig::spending_db_path},
}};

// A condition's position here is also its index in StoreFigures::conditions, and its text becomes
// the label in the output.
constexpr std::array<std::pair<StoreCondition, std::string_view>, 4> kConditions{{
    {StoreCondition::Failing, "failing"},
    {StoreCondition::Unavailable, "unavailable"},
    {StoreCondition::MovedAside, "moved_aside"},
    {StoreCondition::SetAside, "set_aside"},
}};

// Element i labels r.turns[i], so the order must be the one the counters use. A list that is too
// short would still compile, with std::array filling the rest with the enum's zero value.
constexpr std::array<corvane::TurnStatus, corvane::TurnCounters::kStatuses> kStatuses{
    corvane::TurnStatus::Success,     corvane::TurnStatus::Error,       corvane::TurnStatus::BudgetExhausted,
    corvane::TurnStatus::RateLimited, corvane::TurnStatus::Timeout,     corvane::TurnStatus::Interrupted,
    corvane::TurnStatus::Cancelled,
};

double seconds_since_epoch(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

void turn_figures(MetricsText& m, const corvane::TurnCounters::Reading& r, std::size_t in_flight,
                  std::size_t sessions) {
    m.family("corvane_turns_total", "counter", "Turns ended since the start, by how they ended.");
    for (std::size_t i = 0; i < kStatuses.size(); ++i)
        m.sample("corvane_turns_total", {{"outcome", corvane::status_text(kStatuses[i])}}, r.turns[i]);
    m.family("corvane_turn_duration_seconds", "histogram", "How long turns took, from their start to their end.");
    // Time is kept in microseconds and written in seconds: 2500000 gives 2.5. The division is done
    // in double, as integers would lose the fraction.
    m.histogram("corvane_turn_duration_seconds", corvane::TurnCounters::kTimeBounds.data(), r.time_buckets.data(),
                corvane::TurnCounters::kTimeBounds.size(), static_cast<double>(r.time_micros) / 1e6);
    m.family("corvane_turns_in_flight", "gauge", "Turns running now.");
    m.sample("corvane_turns_in_flight", {}, static_cast<std::uint64_t>(in_flight));
    m.family("corvane_sessions", "gauge", "Sessions open now.");
    m.sample("corvane_sessions", {}, static_cast<std::uint64_t>(sessions));
    m.family("corvane_tokens_total", "counter",
             "Tokens of the turns' model calls, by kind (cached: the prompt tokens the provider read from its cache).");
    m.sample("corvane_tokens_total", {{"kind", "prompt"}}, r.prompt_tokens);
    m.sample("corvane_tokens_total", {{"kind", "completion"}}, r.completion_tokens);
    m.sample("corvane_tokens_total", {{"kind", "cached"}}, r.cached_tokens);
    m.family("corvane_cost_total", "counter", "What the turns cost, in the currency units of the prices.");
    // Cost is kept in millionths, so 1250000 goes out as 1.25.
    m.sample("corvane_cost_total", {}, static_cast<double>(r.cost_micros) / 1e6);
    m.family("corvane_errors_total", "counter", "Failures since the start, by kind.");
    // Walks the enum by number, which needs the failure kinds to run from 0 to kFailureKinds - 1
    // without gaps, in the order of r.failures. Kinds with a count of 0 are written too.
    for (std::size_t i = 0; i < corvane::kFailureKinds; ++i)
        m.sample("corvane_errors_total", {{"kind", corvane::failure_word(static_cast<corvane::FailureKind>(i))}},
                 r.failures[i]);
}

void model_figures(MetricsText& m, const corvane::TurnCounters::ModelCalls& calls) {
    m.family("corvane_model_calls_total", "counter", "Model calls of the turns, by outcome.");
    m.sample("corvane_model_calls_total", {{"outcome", "answered"}}, calls.answered);
    m.sample("corvane_model_calls_total", {{"outcome", "failed"}}, calls.failed);
    m.family("corvane_model_up", "gauge", "1 when the last model call answered, 0 when it failed (none before the first).");
    // Before the first call the family has no sample, so a server that has just started does not
    // look like one whose provider is down.
    if (calls.last_at) m.sample("corvane_model_up", {}, std::uint64_t{calls.last_failure ? 0u : 1u});
    m.family("corvane_model_failed_calls_in_row", "gauge", "Model calls that failed since the last one that answered.");
    m.sample("corvane_model_failed_calls_in_row", {}, calls.failed_in_row);
    m.family("corvane_model_last_call_timestamp_seconds", "gauge", "When the last model call ended (0: none yet).");
    m.sample("corvane_model_last_call_timestamp_seconds", {}, calls.last_at ? seconds_since_epoch(*calls.last_at) : 0.0);
    m.family("corvane_model_last_answer_timestamp_seconds", "gauge",
             "When the last model call that answered ended (0: none yet).");
    m.sample("corvane_model_last_answer_timestamp_seconds", {},
             calls.last_answered_at ? seconds_since_epoch(*calls.last_answered_at) : 0.0);
}

// The defaults describe a store without trouble. queued stays empty when no writer reports a
// queue, and keeps_dead_letters decides whether the row count is written, so 0 rows and no figure
// stay apart.
struct StoreFigures {
    std::string name;
    bool up = true;
    std::array<bool, kConditions.size()> conditions{};
    std::optional<std::uint64_t> queued;
    std::uint64_t dead_letter_rows = 0;
    bool keeps_dead_letters = false;
};

// Settings say which stores to expect, notices what is wrong with them, writers how much is
// queued. Each step adds to the entry of that name or makes one, so a store needs just one of
// these sources to be listed.
std::vector<StoreFigures> stores_of(const MetricsServices& s) {
    std::vector<StoreFigures> out;
    // Finds the entry by name or appends a new one. The reference points into the vector and a
    // later append may move the elements, so use it before store is called again.
    auto store = [&out](std::string_view name) -> StoreFigures& {
        for (auto& f : out)
            if (f.name == name) return f;
        StoreFigures& added = out.emplace_back();
        added.name = std::string(name);
        return added;
    };
    for (const auto& setting : kStoreSettings)
        if (!(s.logging.*setting.path).empty()) store(setting.name);
    // A store may have several notices. With Failing and then SetAside with 12 rows, up is false,
    // both conditions are true and dead_letter_rows is 12. Nothing sets up back to true, so their
    // order does not matter for it.
    for (const StoreNotice& notice : corvane::duckdb::store_notices()) {
        StoreFigures& f = store(notice.store);
        for (std::size_t i = 0; i < kConditions.size(); ++i)
            if (kConditions[i].first == notice.condition) f.conditions[i] = true;
        // The other two conditions leave up alone: they tell of a file put aside, not of a store
        // that cannot write now.
        if (notice.condition == StoreCondition::Failing || notice.condition == StoreCondition::Unavailable) f.up = false;
        if (notice.condition == StoreCondition::SetAside) {
            f.dead_letter_rows = notice.rows;
            f.keeps_dead_letters = true;
        }
    }
    // The stores whose writer queues rows, each with its dead-letter file.
    auto writer = [&](std::string_view name, const corvane::duckdb::WriterStats& stats) {
        // The row count comes from a SetAside notice; marking the store here makes it report 0
        // when there is none.
        StoreFigures& f = store(name);
        f.queued = stats.queued;
        f.keeps_dead_letters = true;
    };
    if (s.event_db) writer("event store", s.event_db->writer_stats());
    // The writer figures are asked of a corvane::MessageStore; for another implementation, or a
    // null message_store, the cast gives null and the step is skipped.
    if (auto messages = std::dynamic_pointer_cast<corvane::MessageStore>(s.message_store))
        writer("message store", messages->writer_stats());
    if (s.access_log) writer("access log", s.access_log->stats());
    // Sets the queue but not keeps_dead_letters, so the spending store has a dead-letter count
    // only with a SetAside notice.
    if (auto spending = s.kernel ? s.kernel->budgets().spending_store() : nullptr)
        store("spending store").queued = spending->writer_stats().queued;
    return out;
}

void store_figures(MetricsText& m, const std::vector<StoreFigures>& stores) {
    m.family("corvane_store_up", "gauge", "1 while the store is open and writes, 0 while it cannot write or did not open.");
    for (const auto& f : stores) m.sample("corvane_store_up", {{"store", f.name}}, std::uint64_t{f.up ? 1u : 0u});
    m.family("corvane_store_condition", "gauge",
             "1 for each condition in force: failing, unavailable, moved_aside (its damaged file was moved aside), "
             "set_aside (its dead-letter file holds rows).");
    // Zeros are written too, so 3 stores give 12 samples, and a condition that ends is seen going
    // to 0 instead of dropping out.
    for (const auto& f : stores)
        for (std::size_t i = 0; i < kConditions.size(); ++i)
            m.sample("corvane_store_condition", {{"store", f.name}, {"condition", kConditions[i].second}},
                     std::uint64_t{f.conditions[i] ? 1u : 0u});
    m.family("corvane_store_queued_rows", "gauge", "Rows queued for the store's writer now.");
    for (const auto& f : stores)
        if (f.queued) m.sample("corvane_store_queued_rows", {{"store", f.name}}, *f.queued);
    m.family("corvane_store_dead_letter_rows_total", "counter",
             "Rows the store refused and set aside in its dead-letter file since the start.");
    for (const auto& f : stores)
        if (f.keeps_dead_letters) m.sample("corvane_store_dead_letter_rows_total", {{"store", f.name}}, f.dead_letter_rows);
}

// The descriptor figures come first because a null listener ends the method, leaving the
// connection families out whole. An unknown descriptor figure keeps its family line and loses just
// its sample.
void process_figures(MetricsText& m, const ProcessFigures& p, const listener::ListenerControl* listener) {
    m.family("corvane_open_descriptors", "gauge", "File descriptors the process has open.");
    if (p.open_descriptors) m.sample("corvane_open_descriptors", {}, static_cast<std::uint64_t>(*p.open_descriptors));
    m.family("corvane_descriptor_limit", "gauge", "The process's limit on open descriptors.");
    if (p.descriptor_limit) m.sample("corvane_descriptor_limit", {}, *p.descriptor_limit);
    if (!listener) return;
    m.family("corvane_open_connections", "gauge", "Client connections open now.");
    m.sample("corvane_open_connections", {}, static_cast<std::uint64_t>(listener->open_connections()));
    m.family("corvane_max_connections", "gauge", "Client connections the listener takes at once (listener.max_connections).");
    m.sample("corvane_max_connections", {}, static_cast<std::uint64_t>(listener->limits().max_connections));
    m.family("corvane_connections_refused_total", "counter",
             "Connections refused since the start (past the connection cap, or short of descriptors).");
    m.sample("corvane_connections_refused_total", {}, listener->refused_connections());
}

}  // namespace

// The kernel must not be null: the turn, session and model figures come from it.
std::string metrics_text(const MetricsServices& s, const ProcessFigures& process) {
    MetricsText m;
    const auto& turns = s.kernel->turns();
    // Read once and shared by the turn and model figures, so both describe the same reading.
    const auto reading = turns.counters().read();
    turn_figures(m, reading, turns.turns_in_flight(), s.kernel->sessions().size());
    model_figures(m, reading.model);
    store_figures(m, stores_of(s));
    process_figures(m, process, s.listener.get());
    return m.take();
}

boost::asio::awaitable<listener::HttpResponse> metrics_route(std::shared_ptr<const MetricsServices> services,
                                                           server::RequestContext&) {
    // The descriptors are counted from /proc: file work, on the blocking pool.
    auto count = [] {
        corvane::duckdb::follow_dead_letter_files();  // a file the operator removed takes its notice along
        return ProcessFigures{corvane::platform::count_open_descriptors(), corvane::platform::open_descriptor_limit()};
    };
    // The dead-letter files are followed before metrics_text asks for the notices, so a notice
    // dropped there is already gone from this answer.
    const ProcessFigures process = co_await server::run_blocking(std::move(count));
    listener::HttpResponse res;
    res.headers.set(listener::http::field::content_type, server::kMetricsContentType);
    res.headers.set(listener::http::field::cache_control, "no-store");
    res.body = metrics_text(*services, process);
    co_return res;
}

}  // namespace brenlow::app
