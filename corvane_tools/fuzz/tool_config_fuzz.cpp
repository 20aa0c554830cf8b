// libFuzzer target: arbitrary text as a tool file. The first parse, then
// every registered kind's record reader on the same text, each record
// written back as JSON, and each kind's own readers of the parsed document
// (its fuzz entry); then the loader's path. Every read ends in a value or a
// failure text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/util/json.hpp"
#include "corvane_tools/tool_file/tool_config.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

using namespace corvane;
using namespace corvane::tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto parsed = parse_tool_file(text);
    if (parsed)
        (void)parsed->taker();
    else
        (void)parsed.error().text();

    for (const ToolKind* kind : tool_kinds()) {
        auto config = kind->read(text, {});
        if (config)
            (void)to_json_text(tool_config_json(*config));
        else
            (void)config.error().text();
        if (parsed && kind->fuzz) kind->fuzz(text, parsed->document);
    }

    auto file = read_tool_file(text);
    if (file && *file) (void)(*file)->kind();
    return 0;
}
