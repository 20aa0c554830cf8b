/*
 * Wires a VkBot to a fake API server and gives tests the means to run it and see what it sent. A
 * test passes awaitables to run(), which starts a BotRunner on first use and spawns them there. It
 * then waits with wait_texts() and reads the result with texts_to(), both built on sent_to(),
 * which filters the calls the fake API recorded. Logs are captured for the whole life of the
 * fixture, so TearDown can look for the token in them.
 */
#pragma once
// A VK bot against the fake VK API on 127.0.0.1, with a kernel of its own,
// the manual clock and a thread that runs the bot's coroutines.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "brenlow/startup/channel_services.hpp"
#include "brenlow/vk/bot.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "telegram/bot_runner.hpp"
#include "vk/fake_vk_api.hpp"

namespace brenlow::vk::testing_support {

using telegram::testing_support::advance_when_waiting;
using telegram::testing_support::BotRunner;
using telegram::testing_support::eventually;

// token_logged() searches for the SECRET part of this value, so the two must change together or
// the leak check finds nothing.
inline constexpr const char* kToken = "vk1.a.SECRET-community-token";

// Members are destroyed in reverse order, which puts runner ahead of the clock, bot, kernel and
// api declared above it.
struct VkFixture : ::testing::Test {
    FakeVkApi api;
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    std::shared_ptr<VkBot> bot;
    corvane::log::ScopedCapture logs;
    corvane::platform::ScopedManualClock clock;
    std::unique_ptr<BotRunner> runner;

    VkFixture() {
        VkSettings settings;
        settings.api_url = api.api_url();
        brenlow::vk::VkConfig config;
        config.poll_wait = 1;  // idle polls come back each second
        bot = VkBot::create(kToken, 0, "helper", config, brenlow::startup::channel_parts(kernel), settings);
    }
    void run(boost::asio::awaitable<void> task) {
        // A test that never calls run() has no runner, and reset() on the empty pointer in
        // TearDown does nothing.
        if (!runner) runner = std::make_unique<BotRunner>();
        runner->spawn(std::move(task));
    }
    void TearDown() override {
        // The order matters: holding ends before the runner goes, and the log check comes last so
        // that it also covers records written while the runner shuts down.
        api.stop_holding();
        runner.reset();
        EXPECT_FALSE(token_logged());
    }

    // The messages.send calls to a peer: (message, attachment or "").
    std::vector<std::pair<std::string, std::string>> sent_to(std::int64_t peer) const {
        std::vector<std::pair<std::string, std::string>> out;
        // Fields are text, so the peer id is compared as a string; a call without peer_id equals
        // no string and is left out.
        for (const auto& call : api.calls("messages.send"))
            if (call.field("peer_id") == std::to_string(peer))
                out.emplace_back(call.field("message").value_or(""), call.field("attachment").value_or(""));
        return out;
    }
    std::vector<std::string> texts_to(std::int64_t peer) const {
        std::vector<std::string> out;
        for (auto& [text, attachment] : sent_to(peer)) out.push_back(text);
        return out;
    }
    // Waits for at least n messages, so extra ones do not fail it; a test that needs an exact
    // count must compare texts_to() itself.
    bool wait_texts(std::int64_t peer, std::size_t n) {
        return eventually([&] { return sent_to(peer).size() >= n; });
    }
    // Looks at messages and at field values, but not at field names.
    bool token_logged() const {
        for (const auto& record : logs->records()) {
            if (record.message.find("SECRET") != std::string::npos) return true;
            for (const auto& f : record.fields)
                if (f.value.find("SECRET") != std::string::npos) return true;
        }
        return false;
    }
};

}  // namespace brenlow::vk::testing_support
