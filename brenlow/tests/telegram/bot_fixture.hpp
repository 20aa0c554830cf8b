#pragma once
// A bot against the fake Bot API on 127.0.0.1, with a kernel of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "brenlow/startup/channel_services.hpp"
#include "brenlow/telegram/bot.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/log/log.hpp"
#include "support/fake_bot_api.hpp"

namespace brenlow::telegram::testing_support {

inline constexpr const char* kToken = "123456:SECRET-token";

struct BotFixture : ::testing::Test {
    corvane::testkit::FakeBotApi api;
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    std::shared_ptr<TelegramBot> bot;
    corvane::log::ScopedCapture logs;

    BotFixture() {
        TelegramSettings settings;
        settings.api_url = api.base_url();
        bot = TelegramBot::create(kToken, "helper", {}, brenlow::startup::channel_parts(kernel), settings);
    }

    // The texts of the sendMessage calls so far, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& call : api.calls("sendMessage")) out.push_back(call.json().value("text", std::string()));
        return out;
    }
    // The texts of the sendMessage calls to one chat, in order.
    std::vector<std::string> texts_of(std::int64_t chat) const {
        std::vector<std::string> out;
        for (const auto& call : api.calls("sendMessage"))
            if (call.chat() == chat) out.push_back(call.json().value("text", std::string()));
        return out;
    }
    // Whether any log record's message or field holds the token.
    bool token_logged() const {
        for (const auto& record : logs->records()) {
            if (record.message.find("SECRET") != std::string::npos) return true;
            for (const auto& f : record.fields)
                if (f.value.find("SECRET") != std::string::npos) return true;
        }
        return false;
    }
};

}  // namespace brenlow::telegram::testing_support
