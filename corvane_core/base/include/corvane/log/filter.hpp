#pragma once
// Log filters: which records of which targets the console shows.
//
// A directive is a level alone ("warn": every target) or a target, "=" and a
// level ("brenlow=trace": every target that begins with "brenlow"). Levels,
// from least to most verbose: off, error, warn, info, debug, trace (any
// letter case). The target is compared as a plain text prefix, so "corvane"
// covers corvane_core, corvane_tools and corvane_plugin_host.
//
// A filter keeps its directives most specific first: longer targets before
// shorter ones, the directive without a target last. A record is shown when
// the first directive whose target is a prefix of the record's target allows
// its level; a record that no directive covers is dropped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/log/log.hpp"
#include "corvane/util/result.hpp"

namespace corvane::log {

// The most verbose level a directive lets through; nothing for "off".
using LevelFilter = std::optional<Level>;

struct Directive {
    std::optional<std::string> target;  // nothing: every target
    LevelFilter level;

    friend bool operator==(const Directive&, const Directive&) = default;
};

// Parses one directive. No white space is allowed anywhere in it. The error
// text names what is wrong (it never repeats the directive).
Result<Directive> parse_directive(std::string_view text);

// The text form of a directive, as parse_directive reads it ("warn", "brenlow=off").
std::string directive_text(const Directive& directive);

class Filter {
public:
    // Adds `directive` at its place by specificity; a directive with the same
    // target as one already present replaces it.
    void add(Directive directive);

    // Whether a record of `level` from `target` passes.
    bool allows(Level level, std::string_view target) const;

    // The most verbose level that any directive lets through; nothing when
    // every directive is "off" or there is none.
    LevelFilter max_level() const;

    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
};

}  // namespace corvane::log
