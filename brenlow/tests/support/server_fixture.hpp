#pragma once
// The real server program started in a temporary directory of its own, with
// a free port and a configuration written by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace brenlow::testkit {

struct ServerFixture : ::testing::Test {
    corvane::testkit::TempDir dir;
    unsigned short port = free_port();
    std::map<std::string, std::string> env;
    // The server's limit of open descriptors (the machine's when not set),
    // and a soft limit below it.
    std::optional<std::uint64_t> open_files;
    std::optional<std::uint64_t> soft_open_files;

    void SetUp() override {
        env = {{"PATH", "/usr/bin:/bin"},
               {"HOME", dir.path().string()},
               {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)}};
        // The sanitizers' settings reach the server, so that a fault in it is reported as in the test.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) env[name] = value;
        }
        write("config/agents/helper/agent.yaml", "name: helper\ninstructions: Help.\n");
    }
    void write(const std::string& rel, const std::string& text) {
        std::filesystem::create_directories((dir.path() / rel).parent_path());
        std::ofstream(dir.path() / rel) << text;
    }
    std::unique_ptr<ServerProcess> start(std::vector<std::string> args = {}) {
        return std::make_unique<ServerProcess>(dir.path(), std::move(args), env, open_files, soft_open_files);
    }
};

}  // namespace brenlow::testkit
