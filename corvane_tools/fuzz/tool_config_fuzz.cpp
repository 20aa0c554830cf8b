// libFuzzer target: arbitrary text as a tool file. The first parse, then
// every kind's record reader and the fetch profile reader on the same text,
// each record written back as JSON; the JSON-first readers on the parsed
// document. Every read ends in a value or a failure text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/util/json.hpp"
#include "corvane_tools/tool_file/tool_config.hpp"
#include "corvane_tools/visual/data_parameter.hpp"

using namespace corvane;
using namespace corvane::tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto parsed = parse_tool_file(text);
    if (parsed) {
        (void)parsed->taker();
        const Json& doc = parsed->document;
        (void)pagedrift::parse_filter(doc);
        (void)pagedrift::read_field_config(doc);
        (void)pagedrift::parse_transform(doc);
        (void)visual_tool::with_data_parameter(doc, visual_tool::kTableDataDescription);
        if (doc.is_object()) {
            for (const auto& [key, value] : doc.items()) {
                (void)pagedrift::parse_filter(value);
                (void)pagedrift::read_field_config(value);
            }
        }
    } else {
        (void)parsed.error().text();
    }

    for (std::string_view kind : kToolKinds) {
        auto config = read_tool_config(kind, text);
        if (!*config) {
            (void)config->error().text();
            continue;
        }
        (void)to_json_text(tool_config_json(**config));
    }
    auto profile = read_fetch_profile(text);
    if (profile) (void)config::json_text(*profile);

    auto file = read_tool_file(text);
    if (file && *file) (void)(*file)->kind();
    return 0;
}
