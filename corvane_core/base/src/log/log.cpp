/*
 * Hands log records to a process-wide set of sinks, the console being there from the start. A
 * write builds one record, takes a snapshot of the sink list and offers the record to each sink,
 * which accepts it by level and target. The most detailed level among the sinks is cached in an
 * atomic, so a disabled call costs one load; whatever changes the sinks or the console's limits
 * must recompute it under the registry's lock. Sinks run outside that lock.
 */
#include "corvane/log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "corvane/log/filter.hpp"
#include "corvane/log/line_text.hpp"
#include "corvane/util/time_format.hpp"

namespace corvane::log {
namespace {

// The console sink. A filter, once set, takes the place of the plain level.
class StderrSink final : public Sink {
public:
    void write(const Record& record) override {
        // The line is made before the lock is taken and written in one call, so threads wait only
        // for the output and their lines do not mix.
        std::string line = format_line(record);
        if (colour_.load()) colour_level(line, record.level);
        line.push_back('\n');
        std::lock_guard lk(mu_);
        FILE* out = to_stdout_.load() ? stdout : stderr;
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
    }
    Level max_level() const override {
        std::lock_guard lk(filter_mu_);
        if (!filter_) return level_.load();
        // Level has no value for "off", so a filter that lets nothing through reports Error here,
        // and accepts() then turns those records away.
        return filter_->max_level().value_or(Level::Error);
    }
    bool accepts(Level level, std::string_view target) const override {
        std::lock_guard lk(filter_mu_);
        if (!filter_) return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(level_.load());
        return filter_->allows(level, target);
    }
    void set_level(Level l) { level_.store(l); }
    // Null brings the plain level back into force. The registry's cached level is stale until it
    // is recomputed, which set_console_filter() does.
    void set_filter(std::shared_ptr<const Filter> filter) {
        std::lock_guard lk(filter_mu_);
        filter_ = std::move(filter);
    }
    // The server's console: standard output, coloured on a terminal unless NO_COLOR is set.
    void use_stdout(bool colour) {
        to_stdout_.store(true);
        colour_.store(colour);
    }

private:
    static void colour_level(std::string& line, Level level) {
        const std::string_view name = level_name(level);
        // The first match is the level itself, as only the time stands before it and that contains
        // no level name.
        const auto at = line.find(name);
        if (at == std::string::npos) return;
        const char* code = level == Level::Error  ? "\x1b[31m"
                           : level == Level::Warn ? "\x1b[33m"
                           : level == Level::Info ? "\x1b[32m"
                                                  : "\x1b[34m";
        // The reset goes in first: inserting the colour code before the name would shift the place
        // where the name ends.
        line.insert(at + name.size(), "\x1b[0m");
        line.insert(at, code);
    }

    std::atomic<bool> to_stdout_{false};
    std::atomic<bool> colour_{false};
    std::mutex mu_;
    std::atomic<Level> level_{Level::Info};
    // Separate from the output lock, so that checking a record does not wait for another thread's
    // line to be written.
    mutable std::mutex filter_mu_;
    std::shared_ptr<const Filter> filter_;
};

// The sink list is never changed in place: a new one replaces it, and whoever holds the old one
// can go on reading it without a lock. The console sink is declared before the list because the
// list's initializer uses it.
struct Registry {
    std::mutex mu;
    std::shared_ptr<StderrSink> stderr_sink = std::make_shared<StderrSink>();
    std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> sinks =
        std::make_shared<const std::vector<std::shared_ptr<Sink>>>(
            std::vector<std::shared_ptr<Sink>>{stderr_sink});
    std::atomic<std::uint8_t> max_level{static_cast<std::uint8_t>(Level::Info)};

    // The caller holds the mutex. Without this call after a change, enabled() would go on
    // answering for the old sinks.
    void recompute_locked() {
        std::uint8_t m = 0;
        for (auto& s : *sinks) m = std::max(m, static_cast<std::uint8_t>(s->max_level()));
        max_level.store(m);
    }
    // Holds the lock only to copy the pointer, so a sink may log or add sinks while it is being
    // called. A sink removed meanwhile can still get a record from a write already under way, and
    // the snapshot keeps it alive until then.
    std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> snapshot() {
        std::lock_guard lk(mu);
        return sinks;
    }
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: logging works during exit
    return *r;
}

}  // namespace

Field::Field(std::string_view n, double v) : name(n), value(fmt::format("{}", v)) {}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    // Reached only by a value that is none of the enumerators.
    return "INFO";
}

// With several fields of one name, the first counts.
std::optional<std::string> Record::field(std::string_view name) const {
    for (const auto& f : fields)
        if (f.name == name) return f.value;
    return std::nullopt;
}

// A sink added twice gets each record twice.
void add_sink(std::shared_ptr<Sink> sink) {
    auto& r = registry();
    std::lock_guard lk(r.mu);
    auto next = std::make_shared<std::vector<std::shared_ptr<Sink>>>(*r.sinks);
    next->push_back(std::move(sink));
    r.sinks = std::move(next);
    r.recompute_locked();
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
    auto& r = registry();
    std::lock_guard lk(r.mu);
    auto next = std::make_shared<std::vector<std::shared_ptr<Sink>>>(*r.sinks);
    // Removes every entry for this sink; one that was never added leaves the list as it was.
    std::erase(*next, sink);
    r.sinks = std::move(next);
    r.recompute_locked();
}

// Has no visible effect while a console filter is set, since the filter is asked instead.
void set_stderr_level(Level level) {
    auto& r = registry();
    std::lock_guard lk(r.mu);
    r.stderr_sink->set_level(level);
    r.recompute_locked();
}

void set_console_filter(std::shared_ptr<const Filter> filter) {
    auto& r = registry();
    std::lock_guard lk(r.mu);
    r.stderr_sink->set_filter(std::move(filter));
    r.recompute_locked();
}

void use_stdout_console(bool colour) { registry().stderr_sink->use_stdout(colour); }

// Relaxed order is enough: a value out of date for a moment only lets through or skips a record
// around the time of the change.
bool enabled(Level level) {
    return static_cast<std::uint8_t>(level) <= registry().max_level.load(std::memory_order_relaxed);
}

// The cached level rules out most disabled calls before the lock and the sinks' own checks are
// needed.
bool enabled(Level level, std::string_view target) {
    if (!enabled(level)) return false;
    auto sinks = registry().snapshot();
    return std::any_of(sinks->begin(), sinks->end(), [&](const auto& s) { return s->accepts(level, target); });
}

// Does not ask enabled() first; each sink's accepts() decides. The record owns copies of the texts
// and carries one time, the same for all sinks.
void write(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
    Record rec{level, std::string(target), std::string(message), std::move(fields), platform::utc_now()};
    auto sinks = registry().snapshot();
    for (auto& s : *sinks)
        if (s->accepts(level, rec.target)) s->write(rec);
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<FieldArg> fields) {
    std::vector<Field> made;
    made.reserve(fields.size());
    // Each value goes to the Field constructor for the type it holds, a double to the one above,
    // for example.
    for (const FieldArg& f : fields) std::visit([&](auto v) { made.emplace_back(f.name, v); }, f.value);
    write(level, target, message, std::move(made));
}

// Gives "<time>  WARN net: slow ms=12", the level padded to five characters. Target, message,
// names and values are escaped and cut each to its own limit, so a line break inside one cannot
// start a second line.
std::string format_line(const Record& record) {
    std::string out = util::format_rfc3339(record.time);
    fmt::format_to(std::back_inserter(out), " {:>5} ", level_name(record.level));
    append_line_text(out, record.target, kMaxLogValueBytes);
    out += ": ";
    append_line_text(out, record.message, kMaxLogMessageBytes);
    for (const auto& f : record.fields) {
        out += ' ';
        append_line_text(out, f.name, kMaxLogValueBytes);
        out += '=';
        append_line_text(out, f.value, kMaxLogValueBytes);
    }
    return out;
}

void CaptureSink::write(const Record& record) {
    std::lock_guard lk(mu_);
    records_.push_back(record);
}

// Returns a copy, which stays valid while other threads go on logging.
std::vector<Record> CaptureSink::records() const {
    std::lock_guard lk(mu_);
    return records_;
}

std::vector<Record> CaptureSink::find(std::string_view message) const {
    std::lock_guard lk(mu_);
    std::vector<Record> out;
    for (const auto& r : records_)
        if (r.message == message) out.push_back(r);
    return out;
}

void CaptureSink::clear() {
    std::lock_guard lk(mu_);
    records_.clear();
}

// Captures from here until destruction, beside the other sinks, which go on receiving records.
ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()) { add_sink(sink_); }
ScopedCapture::~ScopedCapture() { remove_sink(sink_); }

}  // namespace corvane::log
