#include "brenlow/startup/log_setup.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "corvane/platform/env.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::startup {
namespace {

std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto comma = text.find(',');
        pieces.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return pieces;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

LogFilterPlan compose_log_filter(std::optional<std::string_view> env_value, std::string_view configured) {
    LogFilterPlan plan;
    bool from_env = false;
    for (auto piece : split_commas(env_value.value_or(std::string_view{}))) {
        if (piece.empty()) continue;
        auto directive = corvane::log::parse_directive(piece);
        if (!directive.ok()) {
            plan.notices.push_back("ignoring `" + std::string(piece) + "`: " + directive.error());
            continue;
        }
        plan.filter.add(std::move(*directive));
        from_env = true;
    }
    if (!from_env) plan.filter.add(corvane::log::Directive{std::nullopt, corvane::log::Level::Error});
    for (auto raw : split_commas(configured)) {
        const auto piece = corvane::util::trim_unicode(raw);
        if (piece.empty()) continue;
        auto directive = corvane::log::parse_directive(piece);
        if (!directive.ok()) {
            plan.notices.push_back("WARNING: invalid logging.filter directive '" + std::string(piece) +
                                   "': " + directive.error());
            continue;
        }
        plan.filter.add(std::move(*directive));
    }
    return plan;
}

void setup_logging(std::string_view configured) {
    const auto env = corvane::platform::get_env(corvane::platform::kLogFilterEnv);
    auto plan = compose_log_filter(env ? std::optional<std::string_view>(*env) : std::nullopt, configured);
    for (const auto& line : plan.notices) std::fprintf(stderr, "%s\n", line.c_str());
    corvane::log::set_console_filter(std::make_shared<const corvane::log::Filter>(std::move(plan.filter)));
    const auto no_color = corvane::platform::get_env("NO_COLOR");
    corvane::log::use_stdout_console(::isatty(STDOUT_FILENO) == 1 && (!no_color || no_color->empty()));
}

}  // namespace brenlow::startup
