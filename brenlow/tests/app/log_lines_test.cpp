// What a visitor sends ends up in log lines: a name tried at the login, the
// model and the session of a chat (at most 256 bytes each, the bound of an
// identifier in a request; a model's long answer is in outbound_test). Each record is written as one line,
// whatever the text holds (line breaks, terminal escapes, a forged line),
// and of bounded length, and the ordinary forms stay as they were.
#include <gtest/gtest.h>

#include "brenlow/app/api_router.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/log/line_text.hpp"
#include "corvane/log/log.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "support/chat_test_support.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
namespace http = listener::http;

namespace {

// A forged line as a client would smuggle it in after a line break.
const std::string kForged = "2026-05-04T09:12:31.207461312Z  INFO brenlow::server_login: admin login username=desk";
// Terminal controls: a title, a clearing of the screen, a colour, the C1
// control CSI, DEL.
const std::string kEscapes = "\x1b]0;owned\x07\x1b[2J\x1b[31mred\xc2\x9b" "2J\x7f";

struct LogLines : ::testing::Test {
    corvane::testkit::FakeChatServer model;
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

    void SetUp() override {
        state->kernel = std::make_shared<corvane::Kernel>();
        state->kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        state->routes = routes::new_custom_route_table();
        state->users = {{"root", "root-pw", std::nullopt}};
        corvane::AgentConfig helper;
        helper.name = "helper";
        helper.instructions = "Help.";
        corvane::testkit::run(state->kernel->templates().replace({helper}));
    }

    int send(const std::string& target, const corvane::Json& body, const std::string& address = "127.0.0.1") {
        listener::HttpRequest req{http::verb::post, target, 11};
        req.set(http::field::content_type, "application/json");
        req.body() = body.dump();
        req.prepare_payload();
        listener::ConnectionInfo info;
        info.peer = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(address), 50000);
        return corvane::testkit::run(
            [](std::shared_ptr<app::AppState> s, listener::HttpRequest r,
               listener::ConnectionInfo i) -> boost::asio::awaitable<int> {
                listener::HttpResponse res = co_await app::build_router(s)->handle(std::move(r), i);
                (void)co_await testkit::read_frames(res);  // a chat's stream to its end
                co_return static_cast<int>(res.status);
            }(state, std::move(req), info));
    }
    // One try from each address, so that none is made to wait.
    void login(const std::string& username) {
        const std::string address = "198.51.100." + std::to_string(++logins_);
        EXPECT_EQ(send("/login", corvane::Json{{"username", username}, {"password", "wrong"}}, address), 401);
    }
    int logins_ = 0;
    void chat(const std::string& model_name, const std::optional<std::string>& session) {
        corvane::Json body = {{"model", model_name}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}};
        if (session) body["session"] = *session;
        send("/v1/chat/completions", body);
    }
};

// The lines the records give: each one line of printable text (no control
// character but the escapes' letters), at most the caps long.
std::vector<std::string> checked_lines(const std::vector<corvane::log::Record>& records) {
    std::vector<std::string> lines;
    for (const auto& record : records) {
        const std::string line = corvane::log::format_line(record);
        for (const char c : line) {
            const auto b = static_cast<unsigned char>(c);
            EXPECT_FALSE(b < 0x20 || b == 0x7F) << "byte " << int(b) << " in " << line.substr(0, 200);
        }
        EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line.substr(0, 200);
        const std::size_t bound = 64 + corvane::log::kMaxLogMessageBytes + 2 * corvane::log::kMaxLogValueBytes +
                                  record.fields.size() * 2 * (corvane::log::kMaxLogValueBytes + 32);
        EXPECT_LE(line.size(), bound) << line.substr(0, 200);
        lines.push_back(line);
    }
    return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

}  // namespace

TEST_F(LogLines, LoginNamesAreOneLineEscapedAndBounded) {
    corvane::log::ScopedCapture logs;
    login("alice");
    login("nobody\n" + kForged);
    login(kEscapes);
    login(std::string(900 * 1024, 'n'));
    const auto failed = logs->find("failed admin login");
    ASSERT_EQ(failed.size(), 4u);
    const auto lines = checked_lines(logs->records());
    // The ordinary form that log watchers read.
    EXPECT_TRUE(has(lines, "  WARN brenlow::server_login: failed admin login address=198.51.100.1 username=\"alice\""));
    // The forged line is text inside the name's quotes, not a line of its own.
    EXPECT_TRUE(has(lines, "failed admin login address=198.51.100.2 username=\"nobody\\n" + kForged.substr(0, 40)));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" admin login username=desk") == 0; }));
    // No line is longer than the longest ordinary one and its quoted name.
    for (const auto& line : lines) EXPECT_LT(line.size(), 1024u) << line.substr(0, 120);
}

TEST_F(LogLines, ChatModelsAndSessionsAreOneLineEscapedAndBounded) {
    corvane::log::ScopedCapture logs;
    chat("helper\n" + kForged, std::nullopt);
    chat("helper" + kEscapes, std::nullopt);
    chat("helper", "s-1\n" + kForged);
    chat("helper", "s-2" + kEscapes);
    chat("helper", "plain-session");
    const auto lines = checked_lines(logs->records());
    ASSERT_GE(lines.size(), 5u);
    EXPECT_TRUE(has(lines, "chat request WITHOUT session (legacy) model=helper\\n" + kForged.substr(0, 40)));
    EXPECT_TRUE(has(lines, "model=helper\\u001b]0;owned\\u0007\\u001b[2J\\u001b[31mred\\u009b2J\\u007f"));
    EXPECT_TRUE(has(lines, "chat request with session session_id=s-1\\n" + kForged.substr(0, 40)));
    EXPECT_TRUE(has(lines, "session_id=s-2\\u001b]0;owned"));
    // Ordinary values keep their form.
    EXPECT_TRUE(has(lines, " INFO brenlow::server_chat: chat request with session session_id=plain-session model=helper"));
}
