// The Telegram and VK sections of an agent template: whom they admit, and
// where a failure to read one is placed.
#include <gtest/gtest.h>

#include "brenlow/telegram/settings.hpp"
#include "brenlow/vk/settings.hpp"
#include "corvane/config/readers.hpp"

namespace {

using brenlow::telegram::TelegramConfig;
using brenlow::vk::VkConfig;
using corvane::config::Mark;
using corvane::config::read_yaml_text;

TEST(ChannelConfig, UserAllowLists) {
    TelegramConfig t;
    VkConfig v;
    EXPECT_TRUE(t.admits_user(7));
    EXPECT_TRUE(v.admits_user(7));
    t.allowed_user_ids = {42, -100};
    v.allowed_user_ids = {42};
    EXPECT_TRUE(t.admits_user(42));
    EXPECT_TRUE(t.admits_user(-100));
    EXPECT_FALSE(t.admits_user(7));
    EXPECT_FALSE(v.admits_user(7));
}

TEST(ConfigError, FramingNamesFileAndPosition) {
    auto r = read_yaml_text<TelegramConfig>("show_typing: 1\n", "agents/a/agent.yaml");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().file, "agents/a/agent.yaml");
    EXPECT_EQ(r.error().path, "show_typing");
    EXPECT_EQ(r.error().mark, (Mark{1, 14}));
    EXPECT_EQ(r.error().text(),
              "agents/a/agent.yaml: show_typing: invalid type: integer `1`, expected a boolean at line 1 column 14");
}

}  // namespace
