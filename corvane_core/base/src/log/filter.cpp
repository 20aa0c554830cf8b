/*
 * Decides which log records pass, from directives such as "warn" or "net=debug". Parsing turns one
 * piece of text into a directive, and the filter keeps its directives sorted as they are added,
 * longest target first. That order is what lets a lookup stop at the first match and still find
 * the most specific one. A level that is absent means "off" throughout.
 */
#include "corvane/log/filter.hpp"
#include "corvane/util/text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::log {
namespace {

struct NamedLevel {
    std::string_view name;
    LevelFilter level;
};

constexpr std::array<NamedLevel, 6> kLevels{{
    {"off", std::nullopt},
    {"error", Level::Error},
    {"warn", Level::Warn},
    {"info", Level::Info},
    {"debug", Level::Debug},
    {"trace", Level::Trace},
}};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Case does not matter: "WARN" reads as "warn". "off" succeeds with an empty level, which is not
// the same as an error.
Result<LevelFilter> parse_level(std::string_view text) {
    if (text.empty()) return Err{std::string("missing level after '='")};
    for (const auto& l : kLevels)
        if (corvane::util::ascii_iequals(text, l.name)) return l.level;
    return Err{std::string("unknown level (expected off, error, warn, info, debug or trace)")};
}

std::size_t target_length(const Directive& d) { return d.target ? d.target->size() : 0; }

}  // namespace

// A lone word is read as a level, never as a target, so "net" alone is an unknown level. "net="
// and "=info" are refused too.
Result<Directive> parse_directive(std::string_view text) {
    if (text.empty()) return Err{std::string("empty directive")};
    if (std::any_of(text.begin(), text.end(), is_space)) return Err{std::string("white space in directive")};
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        auto level = parse_level(text);
        if (!level.ok()) return Err{level.error()};
        return Directive{std::nullopt, *level};
    }
    const auto target = text.substr(0, eq);
    const auto level_text = text.substr(eq + 1);
    if (target.empty()) return Err{std::string("missing target before '='")};
    if (level_text.find('=') != std::string_view::npos) return Err{std::string("more than one '='")};
    auto level = parse_level(level_text);
    if (!level.ok()) return Err{level.error()};
    return Directive{std::string(target), *level};
}

// The reverse of parsing, with the level in lower case: "net=WARN" comes back as "net=warn".
std::string directive_text(const Directive& directive) {
    std::string_view level = "off";
    for (const auto& l : kLevels)
        if (l.level == directive.level) level = l.name;
    if (!directive.target) return std::string(level);
    return *directive.target + "=" + std::string(level);
}

// A target occurs once: adding it again changes its level in place. Adding "info",
// "net.http=debug" and "net=warn" in that order leaves "net.http=debug", "net=warn", "info".
// Different targets of equal length may stand in either order, as no name starts with both.
void Filter::add(Directive directive) {
    for (auto& d : directives_) {
        if (d.target == directive.target) {
            d.level = directive.level;
            return;
        }
    }
    // Before the first directive with a shorter target; the one without a target stays last.
    const auto len = target_length(directive);
    auto at = std::find_if(directives_.begin(), directives_.end(), [&](const Directive& d) {
        return !d.target || (directive.target && target_length(d) < len);
    });
    directives_.insert(at, std::move(directive));
}

// Targets match by their leading text, so "net" covers "net.http" and "network" alike. The first
// match is final: with "net=warn" before "info", an Info record of "net.tcp" is refused. No match
// means refused.
bool Filter::allows(Level level, std::string_view target) const {
    for (const auto& d : directives_) {
        if (d.target && !target.starts_with(*d.target)) continue;
        return d.level && static_cast<int>(level) <= static_cast<int>(*d.level);
    }
    return false;
}

// The most detailed level that some directive lets through, for ruling records out before their
// target is known. Empty when there are no directives or all are "off".
LevelFilter Filter::max_level() const {
    LevelFilter most;
    for (const auto& d : directives_)
        if (d.level && (!most || static_cast<int>(*d.level) > static_cast<int>(*most))) most = d.level;
    return most;
}

}  // namespace corvane::log
