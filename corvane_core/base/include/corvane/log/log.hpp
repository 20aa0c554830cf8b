#pragma once
// Structured logging: every record has a level, a target naming the module
// (`corvane_core::kernel`), a short lower-case message and named fields.
// Records go to every installed sink whose level admits them; by default one
// sink writes INFO and above to stderr (or, once the server installs its
// console filter, what that filter allows). Tests install a CaptureSink.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "corvane/platform/clock.hpp"

namespace corvane::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

struct Field {
    std::string name;
    std::string value;

    Field(std::string_view n, std::string_view v) : name(n), value(v) {}
    Field(std::string_view n, const char* v) : name(n), value(v) {}
    Field(std::string_view n, const std::string& v) : name(n), value(v) {}
    Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
    template <class T>
        requires(std::integral<T> && !std::same_as<T, bool>)
    Field(std::string_view n, T v) : name(n), value(std::to_string(v)) {}
    Field(std::string_view n, double v);
};

// A field as a call names it, for the length of that call: its text is made
// (as Field makes it) only when a sink takes the record, so a record of a
// level nobody takes costs no allocation.
struct FieldArg {
    std::string_view name;
    std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool> value;

    FieldArg(std::string_view n, std::string_view v) : name(n), value(v) {}
    FieldArg(std::string_view n, const char* v) : name(n), value(std::string_view(v)) {}
    FieldArg(std::string_view n, const std::string& v) : name(n), value(std::string_view(v)) {}
    FieldArg(std::string_view n, bool v) : name(n), value(v) {}
    template <class T>
        requires(std::signed_integral<T> && !std::same_as<T, bool>)
    FieldArg(std::string_view n, T v) : name(n), value(static_cast<std::int64_t>(v)) {}
    template <class T>
        requires(std::unsigned_integral<T> && !std::same_as<T, bool>)
    FieldArg(std::string_view n, T v) : name(n), value(static_cast<std::uint64_t>(v)) {}
    FieldArg(std::string_view n, double v) : name(n), value(v) {}
};

struct Record {
    Level level = Level::Info;
    std::string target;
    std::string message;
    std::vector<Field> fields;
    platform::UtcTime time;

    // The value of the named field, when the record has it.
    std::optional<std::string> field(std::string_view name) const;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
    // The most verbose level this sink wants.
    virtual Level max_level() const = 0;
    // Whether this sink wants a record of `level` from `target`.
    virtual bool accepts(Level level, std::string_view /*target*/) const {
        return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(max_level());
    }
};

class Filter;  // corvane/log_filter.hpp

void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);

// The level of the default stderr sink (INFO unless changed).
void set_stderr_level(Level level);

// Restricts the stderr sink to the records that `filter` allows, in place of
// its plain level; nullptr goes back to the level of set_stderr_level.
void set_console_filter(std::shared_ptr<const Filter> filter);

// True when at least one sink takes records of `level` (from some target).
// Console lines go to standard output from now on (the server's console),
// with ANSI colours for the level when `colour`.
void use_stdout_console(bool colour);

bool enabled(Level level);

// True when at least one sink takes a record of `level` from `target`.
bool enabled(Level level, std::string_view target);

// A record of `level`, to every sink that takes it. The calls below name
// their fields in place (`{{"pid", pid.short_str()}, {"round", round}}`,
// read only when the level is taken) or hand over fields already made.
void write(Level level, std::string_view target, std::string_view message, std::vector<Field> fields);
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<FieldArg> fields = {});

inline void error(std::string_view target, std::string_view msg, std::initializer_list<FieldArg> fields = {}) {
    if (enabled(Level::Error)) write(Level::Error, target, msg, fields);
}
inline void error(std::string_view target, std::string_view msg, std::vector<Field> fields) {
    if (enabled(Level::Error)) write(Level::Error, target, msg, std::move(fields));
}
inline void warn(std::string_view target, std::string_view msg, std::initializer_list<FieldArg> fields = {}) {
    if (enabled(Level::Warn)) write(Level::Warn, target, msg, fields);
}
inline void warn(std::string_view target, std::string_view msg, std::vector<Field> fields) {
    if (enabled(Level::Warn)) write(Level::Warn, target, msg, std::move(fields));
}
inline void info(std::string_view target, std::string_view msg, std::initializer_list<FieldArg> fields = {}) {
    if (enabled(Level::Info)) write(Level::Info, target, msg, fields);
}
inline void info(std::string_view target, std::string_view msg, std::vector<Field> fields) {
    if (enabled(Level::Info)) write(Level::Info, target, msg, std::move(fields));
}
inline void debug(std::string_view target, std::string_view msg, std::initializer_list<FieldArg> fields = {}) {
    if (enabled(Level::Debug)) write(Level::Debug, target, msg, fields);
}
inline void debug(std::string_view target, std::string_view msg, std::vector<Field> fields) {
    if (enabled(Level::Debug)) write(Level::Debug, target, msg, std::move(fields));
}
inline void trace(std::string_view target, std::string_view msg, std::initializer_list<FieldArg> fields = {}) {
    if (enabled(Level::Trace)) write(Level::Trace, target, msg, fields);
}
inline void trace(std::string_view target, std::string_view msg, std::vector<Field> fields) {
    if (enabled(Level::Trace)) write(Level::Trace, target, msg, std::move(fields));
}

// Collects every record in memory; installed for its lifetime.
class CaptureSink final : public Sink, public std::enable_shared_from_this<CaptureSink> {
public:
    void write(const Record& record) override;
    Level max_level() const override { return Level::Trace; }

    std::vector<Record> records() const;
    // Records whose message equals `message` exactly.
    std::vector<Record> find(std::string_view message) const;
    std::size_t count(std::string_view message) const { return find(message).size(); }
    void clear();

private:
    mutable std::mutex mu_;
    std::vector<Record> records_;
};

// Installs a CaptureSink for the lifetime of the guard.
class ScopedCapture {
public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;
    CaptureSink& operator*() const { return *sink_; }
    CaptureSink* operator->() const { return sink_.get(); }

private:
    std::shared_ptr<CaptureSink> sink_;
};

// Formats a record as one text line: time, level, target, message, fields,
// every text of the record escaped and bounded (corvane/log/line_text.hpp).
// Every sink that writes text writes this line.
std::string format_line(const Record& record);

}  // namespace corvane::log
