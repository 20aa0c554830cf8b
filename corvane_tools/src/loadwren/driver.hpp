#pragma once
// The body of a run once a server is there: discovery, the banner, the
// scenarios started as tasks with at most `parallel` in progress, each
// scenario's block printed as it finishes, the summary and the report file.
#include <boost/asio/awaitable.hpp>

#include <filesystem>

#include "loadwren/options.hpp"
#include "loadwren/server.hpp"

namespace loadwren {

// Scenario files are looked for, and the report is written, under `root`.
// Returns the exit status.
boost::asio::awaitable<int> run_bench(const BenchOptions& options, ServerHandle server, std::filesystem::path root);

// The whole program: options read, a server obtained, the run. Sets
// `started` as soon as a server is started, for the signal handlers.
boost::asio::awaitable<int> run_program(BenchOptions options, ServerSlot* started);

}  // namespace loadwren
