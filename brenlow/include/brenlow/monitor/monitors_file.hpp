#pragma once
// config/monitors.yaml: monitors that poll a source (an RSS feed, or a source
// a native plug-in provides) and start agent work when new items appear.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/error.hpp"
#include "corvane/config/tagged.hpp"
#include "corvane/server_config/cron_sink.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::monitor {

// What a monitor watches: a map with its kind under "type" in any position.
// Its texts must be written as YAML strings (a plain 7 is no text, '7' is).
struct SourceSpec {
    struct Rss {
        std::string url;
        friend bool operator==(const Rss&, const Rss&) = default;
    };
    struct Plugin {
        std::string kind;      // the name a plug-in registered its monitor source under
        corvane::Json config;  // handed unchanged to that source; null when missing
        friend bool operator==(const Plugin&, const Plugin&) = default;
    };

    using Variant = std::variant<Rss, Plugin>;
    static constexpr std::array<std::string_view, 2> kTags{"rss", "plugin"};

    Variant value;

    friend bool operator==(const SourceSpec&, const SourceSpec&) = default;
};

struct MonitorSpec {
    static constexpr std::uint64_t kMinPollSecs = 10;

    std::string name;
    SourceSpec source;
    std::string template_;  // key `template`
    std::string prompt;     // "{{items}}" stands for the new items
    std::vector<corvane::config::CronSink> notify;
    std::uint64_t poll_secs = 300;

    // The period the monitor polls at: `poll_secs`, but never under 10 seconds.
    std::uint64_t poll_period_secs() const { return std::max(poll_secs, kMinPollSecs); }

    friend bool operator==(const MonitorSpec&, const MonitorSpec&) = default;
};

struct MonitorsFile {
    std::vector<MonitorSpec> monitors;  // in file order
    friend bool operator==(const MonitorsFile&, const MonitorsFile&) = default;
};

corvane::Result<MonitorsFile, corvane::config::ConfigError> read_monitors_file(std::string_view text,
                                                                             std::string_view file = {});

// The monitors of the file at `path`: none when the path cannot be examined
// (no file); the read failure's text when the file cannot be read as text;
// the reading failure's text when it does not read as a monitors file (one
// bad monitor fails them all).
corvane::Result<std::vector<MonitorSpec>, std::string> load_monitors_file(const std::filesystem::path& path);

}  // namespace brenlow::monitor

namespace corvane::config {

template <>
struct Describe<brenlow::monitor::SourceSpec> {
    static constexpr std::string_view name = "SourceSpec";
    static constexpr bool tagged = true;
};

template <>
struct Describe<brenlow::monitor::SourceSpec::Rss> {
    using T = brenlow::monitor::SourceSpec::Rss;
    static constexpr std::string_view name = "SourceSpec::Rss";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(url, kRequired),
    };
};

template <>
struct Describe<brenlow::monitor::SourceSpec::Plugin> {
    using T = brenlow::monitor::SourceSpec::Plugin;
    static constexpr std::string_view name = "SourceSpec::Plugin";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind, kRequired),
        CORVANE_FIELD(config),
    };
};

template <>
struct Describe<brenlow::monitor::MonitorSpec> {
    using T = brenlow::monitor::MonitorSpec;
    static constexpr std::string_view name = "MonitorSpec";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(source, kRequired),
        field("template", &T::template_, kRequired),
        CORVANE_FIELD(prompt, kRequired),
        CORVANE_FIELD(notify),
        CORVANE_FIELD(poll_secs),
    };
};

template <>
struct Describe<brenlow::monitor::MonitorsFile> {
    using T = brenlow::monitor::MonitorsFile;
    static constexpr std::string_view name = "MonitorsFile";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(monitors),
    };
};

}  // namespace corvane::config
