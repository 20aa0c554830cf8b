// libFuzzer target: arbitrary text as a fetched page and as a devalue
// payload. Script blocks, JSON-LD nodes and the devalue decoding either
// find something or nothing, never crash, whatever the nesting.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/util/json_parse.hpp"
#include "corvane_tools/pagedrift/extractor.hpp"

using namespace corvane;
using namespace corvane::tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto payload = corvane::read_json(text)) {
        (void)pagedrift::decode_devalue(*payload);
        (void)pagedrift::select_by_type(*payload, "Product", true);
    }
    (void)pagedrift::parse_script_json(text, "", 1);
    (void)pagedrift::json_ld_blocks(text, "Product", true);
    return 0;
}
