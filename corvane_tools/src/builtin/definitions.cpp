/*
 * Holds what a model is told about the built-in tools and the lookups by name. Each definition
 * joins a name, a description and a JSON schema made by object_schema. One lookup pairs the names
 * with their handlers, the other gives the definition for a name.
 */
#include "corvane_tools/builtin/builtin_tools.hpp"

namespace corvane::tools::builtin_tools {
namespace {

struct Property {
    const char* name;
    const char* type;
    const char* description;
};

// Builds the schema of an object whose properties each have a type and a description. Exactly one
// property can be required; for fs_read the list becomes ["path"].
Json object_schema(std::initializer_list<Property> properties, const char* required) {
    Json props = Json::object();
    for (const auto& p : properties) props[p.name] = Json{{"description", p.description}, {"type", p.type}};
    return Json{{"properties", std::move(props)}, {"required", Json::array({required})}, {"type", "object"}};
}

}  // namespace

// The default of 8000 is repeated in these texts by hand, so they must change together with
// kDefaultMaxChars.
ToolDefinition fs_read_definition() {
    return {"fs_read",
            "Read the contents of a file. Use max_chars (default 8000, 0=unlimited) and start_char for pagination.",
            object_schema({{"max_chars", "integer", "Max chars (default 8000, 0=unlimited)"},
                           {"path", "string", "Path to the file to read"},
                           {"start_char", "integer", "Start from offset"}},
                          "path"),
            std::nullopt};
}

// The keys named here must match those http_fetch reads: a misspelled count would silently fall
// back to its default, and a misspelled url would be reported as missing.
ToolDefinition http_fetch_definition() {
    return {"http_fetch",
            "Fetch a URL and return its content. Use max_chars to control output size (default 8000, 0 = "
            "unlimited). Use start_char to read from a specific offset \xe2\x80\x94 useful when content is truncated "
            "(the tool shows total chars at the end). Example: first call http_fetch(url) \xe2\x86\x92 truncated at "
            "8000, then http_fetch(url, start_char=8000) to read the next chunk.",
            object_schema({{"max_chars", "integer", "Max characters to return (default 8000, 0 = unlimited)"},
                           {"start_char", "integer", "Start reading from this character offset (for pagination)"},
                           {"url", "string", "URL to fetch"}},
                          "url"),
            std::nullopt};
}

ToolDefinition job_done_definition() {
    return {"job_done", "Call when you have completed your task. Provide a brief reason.",
            object_schema({{"reason", "string", "Summary of what was accomplished"}}, "reason"), std::nullopt};
}

}  // namespace corvane::tools::builtin_tools

namespace corvane::tools {

// Makes new handlers at each call. A tool added here also needs a line in builtin_tool_by_name, or
// its definition cannot be found.
std::vector<std::pair<std::string, std::shared_ptr<ToolHandler>>> builtin_tool_names() {
    return {{"fs_read", std::make_shared<builtin_tools::FsReadTool>()},
            {"http_fetch", std::make_shared<builtin_tools::HttpFetchTool>()},
            {"job_done", std::make_shared<builtin_tools::JobDoneTool>()}};
}

// Names are compared exactly, including case; an unknown one gives nothing.
std::optional<ToolDefinition> builtin_tool_by_name(std::string_view name) {
    if (name == "fs_read") return builtin_tools::fs_read_definition();
    if (name == "http_fetch") return builtin_tools::http_fetch_definition();
    if (name == "job_done") return builtin_tools::job_done_definition();
    return std::nullopt;
}

}  // namespace corvane::tools
