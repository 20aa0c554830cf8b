#pragma once
// A kernel whose turns ask a model service on 127.0.0.1: its events are
// recorded, its messages kept by a fake store, its retries quick.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

namespace corvane::testkit {

struct TurnKernel : ::testing::Test {
    FakeChatServer server;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    std::shared_ptr<FakeMessageStore> store = std::make_shared<FakeMessageStore>();

    TurnKernel() {
        kernel->with_provider(std::make_shared<OpenAiProvider>("key", server.base_url(), "model"));
        kernel->turns().set_retry_pause(std::chrono::milliseconds(5));
        kernel->set_message_store(store);
        run(kernel->add_listener(listener));
    }
};

}  // namespace corvane::testkit
