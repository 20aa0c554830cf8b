#pragma once
// The inject hook: fixed messages placed before the first user messages of
// each process, with an optional notice.
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "corvane/hooks/inject_config.hpp"
#include "corvane/kernel/hook.hpp"

namespace corvane::hooks {

class InjectHook : public Hook {
public:
    explicit InjectHook(config::InjectConfig config) : config_(std::move(config)) {}
    boost::asio::awaitable<HookOutcome> before_user_message(HookContext ctx, Message& message) override;

    const config::InjectConfig& config() const { return config_; }

private:
    config::InjectConfig config_;
    std::mutex mutex_;
    // User messages seen per process, for `first_n`; kept for the hook's life.
    std::unordered_map<Pid, std::uint32_t> seen_;
};

}  // namespace corvane::hooks
