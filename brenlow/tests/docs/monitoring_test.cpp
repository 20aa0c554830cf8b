// The guide's monitoring page holds: its logrotate file, run by logrotate on
// a running server's logs, rotates the access log by moving it (`create`)
// and the processes' logs by copying and cutting them (`copytruncate`), and
// what the server writes afterwards lands whole in the new files; the log
// lines it shows have the form the server writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/process.hpp"
#include "docs/docs_support.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace brenlow::testkit::docs;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using DocsRotation = ServerFixture;

const fs::path kRotationFile = examples_dir() / "logrotate" / "brenlow";

std::size_t lines_in_file(const fs::path& file) {
    const std::string text = read_file(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Polls until `file` holds at least `lines` lines (the server writes its
// logs a moment after the request), up to a minute.
bool wait_for_lines(const fs::path& file, std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(file) && lines_in_file(file) >= lines) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Every line is a whole JSON object; the file has no hole (a write after a
// cut at the old end would leave one full of NUL bytes).
void expect_whole_json_lines(const fs::path& file) {
    const std::string text = read_file(file);
    EXPECT_EQ(text.find('\0'), std::string::npos) << file;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        EXPECT_TRUE(json::accept(line)) << file << ": " << line;
}

void chat_once(unsigned short port, const std::string& session) {
    const json body = {{"model", "helper"}, {"session", session}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}};
    auto answer = http_request(port, "POST", "/v1/chat/completions", {{"content-type", "application/json"}}, body.dump());
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->body.find("event: done"), std::string::npos) << answer->body;
}

// The one process log below the folder (in its day's folder).
fs::path process_log_in(const fs::path& logs) {
    fs::path found;
    if (!fs::is_directory(logs / "traces")) return found;
    for (const auto& entry : fs::recursive_directory_iterator(logs / "traces")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("process-") && name.ends_with(".jsonl")) found = entry.path();
    }
    return found;
}

}  // namespace

TEST_F(DocsRotation, LogrotateRotatesARunningServersLogsBothWays) {
    const fs::path logrotate = "/usr/sbin/logrotate";
    if (!fs::exists(logrotate)) GTEST_SKIP() << "no logrotate";
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 2; ++i) model.enqueue_text({"<ANSWER>\n", "Fine."});
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nkernel:\n  live_reload: false\n"
                                    "logging:\n  filter: warn\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    const fs::path logs = dir.path() / "logs";
    const fs::path access = logs / "access.jsonl";
    chat_once(port, "rotated");
    const fs::path events = process_log_in(logs);
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(wait_for_lines(access, 2));
    const std::size_t process_lines = lines_in_file(events);
    ASSERT_GT(process_lines, 0u);

    // The guide's file, its folder being this server's.
    std::ofstream(dir.path() / "rotation.conf") << replaced(read_file(kRotationFile), "/srv/corvane", dir.path().string());
    corvane::platform::ProcessOptions options;
    options.cwd = dir.path();
    options.env = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"HOME", dir.path().string()}};
    options.time_limit = std::chrono::seconds(60);
    auto ran = corvane::platform::run_process(
        logrotate.string(), {"--state", (dir.path() / "rotation.state").string(), "--force", "rotation.conf"}, options);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(ran->exit_code, 0) << ran->stdout_text << ran->stderr_text;

    // create: the access log moved aside whole, a new empty one of the user's alone.
    const std::size_t moved = lines_in_file(fs::path(access.string() + ".1"));
    EXPECT_GE(moved, 2u);
    struct stat made {};
    ASSERT_EQ(::stat(access.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);
    // copytruncate: the process log copied, and cut in place.
    EXPECT_EQ(lines_in_file(fs::path(events.string() + ".1")), process_lines);
    EXPECT_EQ(fs::file_size(events), 0u);

    // What the server writes now lands in the new files, from their start.
    chat_once(port, "rotated");
    EXPECT_TRUE(wait_for_lines(access, 1));
    EXPECT_TRUE(wait_for_lines(events, 1));
    expect_whole_json_lines(access);
    expect_whole_json_lines(events);
    EXPECT_EQ(read_file(events).front(), '{');
    // Nothing written twice, nothing lost: every request once over both files.
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(60s), std::optional<int>(0));
    EXPECT_EQ(lines_in_file(fs::path(access.string() + ".1")) + lines_in_file(access), moved + 1);
}

namespace {

// Whether a line has the form of a console line: the UTC time
// (2026-03-02T10:15:04.211Z), the level in five columns, the target and a
// colon, the message and its fields.
bool console_line_form(const std::string& line) {
    const std::string digits = "dddd-dd-ddTdd:dd:dd";
    if (line.size() < digits.size()) return false;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (digits[i] == 'd' ? !digit : line[i] != digits[i]) return false;
    }
    std::size_t at = digits.size();
    if (at < line.size() && line[at] == '.') {
        const std::size_t from = ++at;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
        if (at == from) return false;
    }
    if (line.compare(at, 2, "Z ") != 0) return false;
    at += 2;
    bool level = false;
    for (const char* word : {"ERROR", " WARN", " INFO", "DEBUG", "TRACE"})
        if (line.compare(at, 5, word) == 0) level = true;
    if (!level || line.compare(at + 5, 1, " ") != 0) return false;
    at += 6;
    const std::size_t colon = line.find(": ", at);
    if (colon == std::string::npos || colon == at || colon + 2 == line.size()) return false;
    for (std::size_t i = at; i < colon; ++i)
        if (!(std::islower(static_cast<unsigned char>(line[i])) || line[i] == '_' || line[i] == ':')) return false;
    return true;
}

}  // namespace

TEST(DocsMonitoring, TheLogLinesShownHaveTheServersForm) {
    const std::string page = read_file(docs_dir() / "monitoring.md");
    const auto start = page.find("## The log line");
    ASSERT_NE(start, std::string::npos);
    const auto open = page.find("```\n", start);
    const auto close = page.find("```\n", open + 4);
    std::istringstream shown(page.substr(open + 4, close - open - 4));
    int lines = 0;
    for (std::string line; std::getline(shown, line); ++lines) EXPECT_TRUE(console_line_form(line)) << line;
    EXPECT_GE(lines, 2);
    // And the server's own lines have it, at every level.
    for (auto level : {corvane::log::Level::Error, corvane::log::Level::Warn, corvane::log::Level::Info,
                       corvane::log::Level::Debug, corvane::log::Level::Trace}) {
        corvane::log::Record record;
        record.level = level;
        record.target = "corvane_core::store_writer";
        record.message = "store writes again";
        record.fields = {{"store", "event store"}};
        record.time = corvane::platform::utc_now();
        const std::string line = corvane::log::format_line(record);
        EXPECT_TRUE(console_line_form(line)) << line;
        EXPECT_TRUE(line.ends_with(" corvane_core::store_writer: store writes again store=event store")) << line;
    }
}
