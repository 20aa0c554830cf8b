#pragma once
// Where a web-fetch tool finds its structured data (`source`), named by
// `type`: a mapping with `type` anywhere among the form's keys, or a
// sequence of the form's name and then its values in key order. The values
// are read as typed by YAML, so a text that looks like a number, a boolean
// or null must be quoted. Keys a form does not have are passed over; the
// field rules of the html form refuse them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/config/ordered_map.hpp"
#include "corvane/config/record.hpp"

namespace corvane::tools {

// One field of an html item: the text or an attribute of an element in it.
struct HtmlFieldConfig {
    std::string selector;       // empty: the item element itself
    std::string attr = "text";  // "text" or empty: the element's text

    friend bool operator==(const HtmlFieldConfig&, const HtmlFieldConfig&) = default;
};

// The forms of a source, each its own structure (members with defaults must
// be complete before the union that holds them).
namespace source_forms {

// JSON in a script element of the page, at least `min_length` bytes long
// and holding `contains`.
struct ScriptJson {
    std::uint64_t min_length = 5000;
    std::string contains;
    friend bool operator==(const ScriptJson&, const ScriptJson&) = default;
};

// The response body itself.
struct Json {
    friend bool operator==(const Json&, const Json&) = default;
};

// A JSON-LD object of the given "@type".
struct JsonLd {
    std::string type_selector;
    bool graph = true;  // search "@graph" too
    friend bool operator==(const JsonLd&, const JsonLd&) = default;
};

// A local JSON file; no request is sent.
struct FileJson {
    std::string file;
    friend bool operator==(const FileJson&, const FileJson&) = default;
};

// A devalue payload in a script element, found as for ScriptJson.
struct Devalue {
    std::uint64_t min_length = 5000;
    std::string contains;
    friend bool operator==(const Devalue&, const Devalue&) = default;
};

// Items built from the elements `selector` picks.
struct Html {
    std::string selector;
    config::OrderedMap<HtmlFieldConfig> fields;
    friend bool operator==(const Html&, const Html&) = default;
};

}  // namespace source_forms

struct SourceConfig {
    using ScriptJson = source_forms::ScriptJson;
    using Json = source_forms::Json;
    using JsonLd = source_forms::JsonLd;
    using FileJson = source_forms::FileJson;
    using Devalue = source_forms::Devalue;
    using Html = source_forms::Html;

    using Variant = std::variant<ScriptJson, Json, JsonLd, FileJson, Devalue, Html>;
    static constexpr std::array<std::string_view, 6> kTags{"script_json", "json",    "json_ld",
                                                           "file_json",   "devalue", "html"};
    Variant value;

    friend bool operator==(const SourceConfig&, const SourceConfig&) = default;
};

}  // namespace corvane::tools

namespace corvane::config {

template <>
struct Describe<tools::SourceConfig> {
    static constexpr std::string_view name = "SourceConfig";
    static constexpr bool tagged = true;
};

CORVANE_CONFIG_RECORD(tools::HtmlFieldConfig);
CORVANE_CONFIG_RECORD(tools::SourceConfig);

}  // namespace corvane::config
