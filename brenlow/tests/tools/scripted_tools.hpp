#pragma once
// For tests that start the real server with a scripted model that calls
// tools: the model round asking for calls, and the test's configuration files.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_chat_server.hpp"

namespace brenlow::testkit {

// One model round asking for the given tool calls.
inline corvane::testkit::ScriptedResponse tool_calls(
    const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
    using nlohmann::json;
    json list = json::array();
    for (std::size_t i = 0; i < calls.size(); ++i)
        list.push_back({{"index", i},
                        {"id", "call-" + std::to_string(i)},
                        {"function", {{"name", calls[i].first}, {"arguments", calls[i].second.dump()}}}});
    json call = {{"choices", {{{"delta", {{"tool_calls", list}}}}}}};
    json end = {{"choices", {{{"delta", json::object()}, {"finish_reason", "tool_calls"}}}},
                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
    corvane::testkit::ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_data(call.dump()), corvane::testkit::sse_data(end.dump()), "data: [DONE]\n\n"};
    return r;
}

// A file of the test's configuration, its folders made first.
inline void write_file(const std::filesystem::path& root, const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
}

}  // namespace brenlow::testkit
