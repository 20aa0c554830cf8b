#pragma once
// Result blocks: the rich output (Markdown text, chart, table, file) that goes
// with a tool result and that every front end renders.
//
// JSON form: an object tagged by its member `type` ("text", "chart", "table",
// "file"), written with its members in ascending order of their names. Read
// from an object (the tag anywhere among the members) or from an array (the
// tag first, then the variant's members in declared order).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/api/chart.hpp"
#include "corvane/api/table.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/write_value.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::api {

struct Block {
    struct Text {
        std::string markdown;  // required
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Chart {
        ChartSpec spec;  // required
        friend bool operator==(const Chart&, const Chart&) = default;
    };
    struct Table {
        std::optional<std::string> title;
        std::vector<TableColumn> columns;
        std::vector<Json> rows;  // one value per row; cells are members named by column keys
        std::optional<PageInfo> page_info;
        std::optional<Continuation> continuation;
        std::optional<TableOptions> options;
        friend bool operator==(const Table&, const Table&) = default;
    };
    struct File {
        std::string name;  // required
        std::string mime;  // empty when unknown
        std::string data;  // base64, standard alphabet with padding
        friend bool operator==(const File&, const File&) = default;
    };

    using Variant = std::variant<Text, Chart, Table, File>;
    static constexpr std::array<std::string_view, 4> kTags{"text", "chart", "table", "file"};
    Variant value;

    Json serialize() const;
    static Result<Block, std::string> deserialize(const Json& value);
    friend bool operator==(const Block&, const Block&) = default;
};

// The list as one JSON array, one serialized block per element, in order.
Json blocks_to_json(const std::vector<Block>& blocks);

}  // namespace corvane::api

namespace corvane::config {

template <>
struct Describe<api::Block> {
    static constexpr std::string_view name = "Block";
    static constexpr bool tagged = true;
};

// A block is written in its own form (members in ascending order), also
// inside other records.
template <>
struct ValueWriter<api::Block> {
    static Json write(const api::Block& value, const WriteOptions&) { return value.serialize(); }
};

template <>
struct Describe<api::Block::Text> {
    using T = api::Block::Text;
    static constexpr std::string_view name = "Block::Text";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(markdown, kRequired)};
};

template <>
struct Describe<api::Block::Chart> {
    using T = api::Block::Chart;
    static constexpr std::string_view name = "Block::Chart";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(spec, kRequired)};
};

template <>
struct Describe<api::Block::Table> {
    using T = api::Block::Table;
    static constexpr std::string_view name = "Block::Table";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(title, kOmitEmpty),
        CORVANE_FIELD(columns),
        CORVANE_FIELD(rows),
        CORVANE_FIELD(page_info, kOmitEmpty),
        CORVANE_FIELD(continuation, kOmitEmpty),
        CORVANE_FIELD(options, kOmitEmpty),
    };
};

template <>
struct Describe<api::Block::File> {
    using T = api::Block::File;
    static constexpr std::string_view name = "Block::File";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(mime, kOmitEmpty),
        CORVANE_FIELD(data),
    };
};

}  // namespace corvane::config
