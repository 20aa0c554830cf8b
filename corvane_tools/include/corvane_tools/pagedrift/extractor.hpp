#pragma once
// Where the structured data of a fetched page lies: a JSON script block, a
// JSON-LD node of a type, or a devalue payload (the flat table that page
// frameworks embed for hydration). Each gives none when it finds nothing.
// Nesting deeper than kMaxJsonDepth counts as nothing found.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/ordered_map.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/pagedrift/source_config.hpp"

namespace corvane::tools::pagedrift {

// The content of the first one-line <script> block whose whole text holds
// `contains` and whose content has at least `min_length` bytes.
std::optional<std::string> script_blocks(std::string_view page, std::string_view contains, std::uint64_t min_length);
std::optional<Json> parse_script_json(std::string_view page, std::string_view contains, std::uint64_t min_length);

// The first node of type `type_selector` in the page's JSON-LD blocks.
std::optional<Json> json_ld_blocks(std::string_view page, std::string_view type_selector, bool graph);
std::optional<Json> select_by_type(const Json& value, std::string_view type_selector, bool graph);

// The document of a devalue table (element 0 is the root).
std::optional<Json> decode_devalue(const Json& payload);

// Why an HTML page gave no items: the page was refused (it nests too
// deep), or the rule's selector does not parse ("invalid HTML selector 'S': "
// and the reason).
struct HtmlExtractError {
    bool page_refused = false;
    std::string message;
};

// One object per element that `selector` picks, with one member per field:
// the trimmed text or an attribute of the field's element.
Result<Json, HtmlExtractError> extract_html(std::string_view page, std::string_view selector,
                                            const config::OrderedMap<HtmlFieldConfig>& fields);

}  // namespace corvane::tools::pagedrift
