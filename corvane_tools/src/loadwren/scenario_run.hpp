#pragma once
// Playing one scenario as one conversation: its turns in order under one
// session, each within the turn limit, each answer checked against the
// turn's assertions; the first turn that does not pass ends the scenario.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loadwren/bench_files.hpp"
#include "loadwren/turn_client.hpp"

namespace loadwren {

struct TurnResult {
    std::string scenario;
    std::uint64_t turn = 0;  // from 1
    std::uint64_t total_turns = 0;
    std::string user_query;
    bool passed = false;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t cached_tokens = 0;
    std::uint64_t tool_calls = 0;
    std::uint64_t rounds = 0;
    std::uint64_t response_len = 0;  // bytes
    std::uint64_t link_count = 0;
    std::uint64_t url_count = 0;
    std::vector<std::string> failures;
    std::optional<std::string> error;
    std::string response_preview;  // never written to the report
    friend bool operator==(const TurnResult&, const TurnResult&) = default;
};

// The failure texts of an answer under `checks`, in the order of the checks.
std::vector<std::string> check_answer(const std::string& answer, const Assertions& checks);

// "bench-<model>-<uuid>".
std::string new_session_id(const std::string& model);

// Runs on a strand of its own (the turn races its time limit). Never fails:
// what goes wrong with a turn is in that turn's result.
boost::asio::awaitable<std::vector<TurnResult>> run_scenario(std::string base_url, std::string model,
                                                             Scenario scenario, std::uint64_t turn_limit,
                                                             TraceSink trace = trace_to_stderr);

}  // namespace loadwren
