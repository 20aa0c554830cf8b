// Native plug-ins and channels at start-up, with the real server program.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the real server against a scripted model and judges it by its output and the files it
// leaves. The filter lets brenlow's info records through, because the tests count start-up
// messages at that level; a stricter one would make the expected texts vanish.
struct NativePlugins : ServerFixture {
    corvane::testkit::FakeChatServer model;
    void SetUp() override {
        ServerFixture::SetUp();
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: k\n  model: fake\nlogging:\n  filter: brenlow=info\n");
    }
    // Moves on by one character after each hit, so overlapping matches count too: "aa" occurs
    // twice in "aaa".
    std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // Starts the server, waits until it answers, stops it; its stdout and stderr.
    std::pair<std::string, std::string> run_once(std::chrono::milliseconds settle = 0ms) {
        auto server = start();
        // EXPECT rather than ASSERT, since this function returns a value; a server that never got
        // healthy is still stopped and its output returned.
        EXPECT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
        std::this_thread::sleep_for(settle);
        server->signal(SIGTERM);
        // The output is read only after the exit, so it includes what the server wrote while
        // stopping.
        server->wait_exit(60s);
        return {server->stdout_text(), server->stderr_text()};
    }
};

}  // namespace

TEST_F(NativePlugins, NoFilesNoRecords) {
    auto [out, err] = run_once();
    EXPECT_EQ(out.find("native"), std::string::npos) << out;
    EXPECT_EQ(out.find("native plug-ins and channels are not part of this build"), std::string::npos) << out;
}

TEST_F(NativePlugins, PluginsLoadOnceChannelsStartOnTheirThreads) {
    // Both replies are queued before the start, because the channel begins its two runs by itself.
    model.enqueue_text({"Hello Ada"});
    model.enqueue_text({"You are Ada"});
    // Six entries: the database plug-in, two that are not paths, the full plug-in twice and a
    // missing file. That gives three loads, two of them with tools=2, and a single load failure.
    // The repeated library is listed as loaded twice but initialised once.
    write("config/plugins.yaml", std::string("data_dir: data/plugins\nplugins:\n  - ") + CV_TEST_DB_INIT_PATH +
                                     "\n  - 42\n  - {a: 1}\n  - " + CV_TEST_FULL_PATH + "\n  - " +
                                     CV_TEST_FULL_PATH + "\n  - " + (dir.path() / "absent.so").string() + "\n");
    // An unknown kind, a kind that is not a string and a working channel: one start is expected,
    // and the bad entries must not prevent it.
    write("config/channels.yaml",
          "channels:\n  - kind: nope\n  - kind: 5\n  - kind: full_channel\n    config: {template: helper, "
          "session: chan-startup}\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    // The channel's two agent runs end with its log line on standard error.
    bool ran = false;
    // Waits up to 60 seconds. Either prefix ends the wait, so an unexpected result shows at once
    // in the exact comparison below instead of using up the time.
    for (int i = 0; i < 600 && !ran; ++i) {
        const std::string err = server->stderr_text();
        ran = err.find("[plugin][info] 0:") != std::string::npos || err.find("[plugin][info] 1:") != std::string::npos;
        if (!ran) std::this_thread::sleep_for(100ms);
    }
    server->signal(SIGTERM);
    server->wait_exit(60s);
    const std::string out = server->stdout_text();
    const std::string err = server->stderr_text();
    EXPECT_EQ(count(out, "loaded native plugin"), 3u) << out;
    EXPECT_EQ(count(out, "tools=2"), 2u) << out;
    EXPECT_EQ(count(err, "[plugin][info] full plugin initialised"), 1u) << err;
    EXPECT_EQ(count(out, "failed to load native plugin"), 1u) << out;
    EXPECT_NE(out.find("dlopen failed"), std::string::npos) << out;
    // The database the plug-in opened while it initialised lies in data_dir.
    EXPECT_TRUE(fs::exists(dir.path() / "data/plugins/init_db.db"));
    EXPECT_NE(out.find("native channel failed to start"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown plugin channel kind: nope"), std::string::npos) << out;
    EXPECT_EQ(count(out, "native channel started"), 1u) << out;
    // One line carries both replies in the order they were queued.
    EXPECT_NE(err.find("[plugin][info] 0:Hello Ada|0:You are Ada"), std::string::npos) << err;
    EXPECT_EQ(out.find("native plug-ins and channels are not part of this build"), std::string::npos) << out;
}

// Both files are unusable in different ways, one by its syntax and one by being a folder. Each
// gives its own message, and run_once still expects the server to become healthy.
TEST_F(NativePlugins, UnreadableAndInvalidFilesWarn) {
    write("config/plugins.yaml", "plugins: [unclosed\n");
    fs::create_directories(dir.path() / "config/channels.yaml");  // a folder cannot be read as a file
    auto [out, err] = run_once();
    EXPECT_NE(out.find("config/plugins.yaml is not valid YAML"), std::string::npos) << out;
    EXPECT_NE(out.find("failed to read config/channels.yaml"), std::string::npos) << out;
}
