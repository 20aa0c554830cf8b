// Log-filter directives, the filter's order and matching, and how the
// CORVANE_LOG variable and `logging.filter` combine.
#include <gtest/gtest.h>

#include "brenlow/startup/log_setup.hpp"
#include "corvane/log/log.hpp"

using namespace corvane::log;
using brenlow::startup::compose_log_filter;

namespace {

// Turns the directives back into text in the order the filter holds them, so one comparison with a
// list of strings checks content, order and replacement together.
std::vector<std::string> texts(const Filter& filter) {
    std::vector<std::string> out;
    for (const auto& d : filter.directives()) out.push_back(directive_text(d));
    return out;
}

// A directive is either a bare level or `target=level`, and level names match in any case ("INFO",
// "Error"). `off` parses to a directive without a level, which is not the same as the outer empty
// optional that marks an error. White space is refused here rather than trimmed; trimming
// configured pieces is left to compose_log_filter.
TEST(LogDirective, Parse) {
    struct Case {
        std::string text;
        std::optional<Directive> expected;  // nothing: an error
    } cases[] = {
        {"warn", Directive{std::nullopt, Level::Warn}},
        {"INFO", Directive{std::nullopt, Level::Info}},
        {"off", Directive{std::nullopt, std::nullopt}},
        {"brenlow=trace", Directive{"brenlow", Level::Trace}},
        {"corvane_core::kernel=Error", Directive{"corvane_core::kernel", Level::Error}},
        {"brenlow=off", Directive{"brenlow", std::nullopt}},
        {"", std::nullopt},
        {"loud", std::nullopt},
        {"brenlow", std::nullopt},
        {"brenlow=loud", std::nullopt},
        {"=debug", std::nullopt},
        {"brenlow=", std::nullopt},
        {"a=b=debug", std::nullopt},
        {" warn", std::nullopt},
        {"brenlow =debug", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_directive(c.text);
        // This has to be an ASSERT: once both sides agree, the dereference of the expected value
        // below cannot hit an empty optional.
        ASSERT_EQ(parsed.ok(), c.expected.has_value()) << "'" << c.text << "'";
        if (parsed.ok()) {
            EXPECT_EQ(*parsed, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(parsed.error().empty());
        }
    }
}

// Seven directives go in and five stay, because a second one for the same target replaces the
// first: "corvane=warn" takes the place of "corvane=debug", and "info" that of "error". Longer
// targets come first and the bare level last. corvane and brenlow are equally long, so the one
// added first stays ahead, even after its replacement.
TEST(LogFilter, MostSpecificFirstAndSameTargetReplaces) {
    Filter f;
    for (const char* d : {"error", "corvane=debug", "brenlow=info", "corvane_core::kernel=trace", "x=warn",
                          "corvane=warn", "info"})
        f.add(*parse_directive(d));
    EXPECT_EQ(texts(f), (std::vector<std::string>{"corvane_core::kernel=trace", "corvane=warn", "brenlow=info",
                                                  "x=warn", "info"}));
    // The maximum is the most verbose level of any directive, here trace, although only one target
    // may log at it.
    EXPECT_EQ(f.max_level(), Level::Trace);

    // Targets match by plain text prefix, not by whole path segments: "xyz" falls under `x=warn`,
    // so its info record is dropped. The first match decides alone: corvane_core::turn at info
    // stops at `corvane=warn` and never reaches the bare `info` that would let it through.
    struct Case {
        Level level;
        const char* target;
        bool shown;
    } cases[] = {
        {Level::Trace, "corvane_core::kernel", true}, {Level::Trace, "corvane_core::kernel::x", true},
        {Level::Info, "corvane_core::turn", false},   {Level::Warn, "corvane_tools", true},
        {Level::Info, "brenlow::telegram", true},     {Level::Debug, "brenlow", false},
        {Level::Info, "xyz", false},                  {Level::Info, "other", true},
        {Level::Debug, "other", false},
    };
    for (const auto& c : cases) EXPECT_EQ(f.allows(c.level, c.target), c.shown) << c.target;
}

// Without a bare level there is no fallback, so a target that matches nothing loses even its
// errors. The longer `brenlow::noisy=off` wins over `brenlow=trace` for everything below it, while
// brenlow::quiet still logs at trace. An empty filter has no maximum level at all.
TEST(LogFilter, NoMatchingDirectiveDropsAndOffSilences) {
    Filter f;
    f.add(*parse_directive("brenlow=trace"));
    f.add(*parse_directive("brenlow::noisy=off"));
    EXPECT_FALSE(f.allows(Level::Error, "corvane_core"));
    EXPECT_FALSE(f.allows(Level::Error, "brenlow::noisy::x"));
    EXPECT_TRUE(f.allows(Level::Trace, "brenlow::quiet"));
    EXPECT_EQ(Filter{}.max_level(), std::nullopt);
}

// The variable's directives go in first and the configured ones after them, so configuration wins
// for the same target. A bare `error` is added before the configured ones only when the variable
// gave no usable directive; that is why " info" ends as `error`, and why a configured `info`
// replaces it.
TEST(LogFilter, EnvironmentAndConfigurationCombine) {
    struct Check {
        Level level;
        const char* target;
        bool shown;
    };
    struct Case {
        const char* name;
        std::optional<std::string> env;
        std::string configured;
        std::vector<std::string> directives;
        // Each bad piece yields one notice and is skipped, while its neighbours still count. Empty
        // pieces are passed over without a notice, as between the commas of "bogus=,,info". The
        // wording tells which source the piece came from.
        std::vector<std::string> notices;
        std::vector<Check> checks;
    } cases[] = {
        {"defaults: corvane at debug, everything else errors only",
         std::nullopt,
         "corvane=debug",
         {"corvane=debug", "error"},
         {},
         {{Level::Debug, "corvane_core::kernel", true},
          {Level::Trace, "corvane_core::kernel", false},
          {Level::Debug, "corvane_tools", true},
          {Level::Debug, "corvane_plugin_host", true},
          {Level::Error, "brenlow", true},
          {Level::Warn, "brenlow", false},
          {Level::Error, "hyper", true}}},
        {"variable warn", "warn", "corvane=debug", {"corvane=debug", "warn"}, {},
         {{Level::Debug, "corvane_core", true}, {Level::Warn, "brenlow", true}, {Level::Info, "brenlow", false}}},
        {"nothing anywhere: errors only", std::nullopt, "", {"error"}, {},
         {{Level::Error, "brenlow", true}, {Level::Warn, "corvane_core", false}}},
        {"variable for brenlow adds no error directive", "brenlow=trace", "corvane=debug",
         {"brenlow=trace", "corvane=debug"}, {},
         {{Level::Trace, "brenlow::telegram", true},
          {Level::Debug, "corvane_core", true},
          {Level::Trace, "corvane_core", false},
          {Level::Error, "other", false}}},
        {"configured directive replaces the variable's for the same target", "corvane=warn", "corvane=debug",
         {"corvane=debug"}, {}, {{Level::Debug, "corvane_core", true}, {Level::Error, "brenlow", false}}},
        {"configured pieces trimmed, empty ones skipped", std::nullopt, " corvane=debug , ,\tbrenlow=info ",
         {"corvane=debug", "brenlow=info", "error"}, {}, {}},
        {"a configured level that does not exist", std::nullopt, "corvane=debug,brenlow=loud",
         {"corvane=debug", "error"},
         {"WARNING: invalid logging.filter directive 'brenlow=loud': "
          "unknown level (expected off, error, warn, info, debug or trace)"},
         {}},
        {"bad variable pieces are reported and skipped", "bogus=,,info", "corvane=debug",
         {"corvane=debug", "info"}, {"ignoring `bogus=`: missing level after '='"}, {}},
        {"variable pieces are not trimmed", " info", "", {"error"},
         {"ignoring ` info`: white space in directive"}, {}},
        {"a configured level alone replaces the added error", std::nullopt, "info", {"info"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view points into the string held by the case, which outlives the call.
        const auto env = c.env ? std::optional<std::string_view>(*c.env) : std::nullopt;
        const auto plan = compose_log_filter(env, c.configured);
        EXPECT_EQ(texts(plan.filter), c.directives);
        EXPECT_EQ(plan.notices, c.notices);
        for (const auto& k : c.checks) EXPECT_EQ(plan.filter.allows(k.level, k.target), k.shown) << k.target;
    }
}

TEST(LogFilter, ConsoleFilterDecidesWhatIsEnabledPerTarget) {
    auto filter = std::make_shared<Filter>(compose_log_filter(std::nullopt, "corvane=debug").filter);
    set_console_filter(filter);
    EXPECT_TRUE(enabled(Level::Debug, "corvane_core::kernel"));
    EXPECT_FALSE(enabled(Level::Trace, "corvane_core::kernel"));
    EXPECT_TRUE(enabled(Level::Error, "brenlow"));
    EXPECT_FALSE(enabled(Level::Info, "brenlow"));
    {
        // While the capture lives, every level counts as enabled for every target, so it needs its
        // own block: the checks after it must see the console settings alone.
        ScopedCapture capture;  // a capturing sink takes every record
        EXPECT_TRUE(enabled(Level::Info, "brenlow"));
        info("brenlow", "captured although the console would drop it");
        EXPECT_EQ(capture->count("captured although the console would drop it"), 1u);
    }
    // The console filter outlives this test, so it is taken off again. Without one, the stderr
    // level holds for all targets alike: brenlow now passes at info, and corvane_core no longer
    // passes at debug.
    set_console_filter(nullptr);
    set_stderr_level(Level::Info);
    EXPECT_TRUE(enabled(Level::Info, "brenlow"));
    EXPECT_FALSE(enabled(Level::Debug, "corvane_core"));
}

}  // namespace
