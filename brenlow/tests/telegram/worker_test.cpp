// Command words, the /status lines and the help text.
#include <gtest/gtest.h>

#include "brenlow/telegram/worker.hpp"

namespace brenlow::telegram {
namespace {

TEST(ExtractCommand, Cases) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<TgEntity> entities;
        std::optional<std::string> command;
    };
    const std::vector<TgEntity> at0{{"bot_command", 0, 6}};
    const Case cases[] = {
        {"plain command", "/start", {}, "/start"},
        {"bot name cut off", "/start@x_bot", at0, "/start"},
        {"arguments after white space", "/reset now", {}, "/reset"},
        {"leading white space", "  \t/help", {}, "/help"},
        {"unicode white space ends the word", "/status\u00A0please", {}, "/status"},
        {"ideographic space in front", "\u3000/help", {}, "/help"},
        {"case kept", "/START", {}, "/START"},
        {"command later in the text", "hello /start", {{"bot_command", 6, 6}}, std::nullopt},
        {"entities without a command at 0", "/start", {{"bold", 0, 6}}, std::nullopt},
        {"command entity elsewhere", "/start", {{"bot_command", 1, 5}}, std::nullopt},
        {"command entity among others", "/start x", {{"bold", 7, 1}, {"bot_command", 0, 6}}, "/start"},
        {"no slash", "start", {}, std::nullopt},
        {"white space only", " \n\t", {}, std::nullopt},
        {"empty", "", {}, std::nullopt},
        {"lone slash", "/", {}, "/"},
        {"at sign first", "/@bot", {}, "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_command(c.text, c.entities), c.command) << c.name;
}

TEST(StatusText, SixLines) {
    StatusFigures f{"running", 12, 3450, 4000, 50000u, 5, 12345};
    EXPECT_EQ(status_text(f),
              "Состояние: running\nСообщений в контексте: 12\nТокенов в этом ходу: 3450/4000\n"
              "Всего потрачено: 3450/50000\nИнструментов: 5\nСтоимость: $0.0123");
    f = StatusFigures{"ready", 2, 120, 4294967295u, std::nullopt, 0, 5};
    EXPECT_EQ(status_text(f),
              "Состояние: ready\nСообщений в контексте: 2\nТокенов в этом ходу: 120 (без ограничения)\n"
              "Всего потрачено: 120\nИнструментов: 0\nСтоимость: $0.0000");
    f.max_total = 1000;
    f.monetary_micros = 1'500'000;
    const std::string text = status_text(f);
    EXPECT_NE(text.find("\nВсего потрачено: 120/1000\n"), std::string::npos);
    // Only the unlimited value reads as no limit; one below it is a limit.
    f.max_per_turn = 4294967294u;
    EXPECT_NE(status_text(f).find("\nТокенов в этом ходу: 120/4294967294\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Стоимость: $1.5000");
}

TEST(HelpText, WithAndWithoutWelcome) {
    const std::string list =
        "Доступные команды:\n/start — помощь\n/reset — сбросить диалог\n/status — состояние агента и бюджет";
    EXPECT_EQ(list.size(), 159u);
    EXPECT_EQ(help_text(std::nullopt), list);
    EXPECT_EQ(help_text(std::string("Привет!")), "Привет!\n\n" + list);
}

}  // namespace
}  // namespace brenlow::telegram
