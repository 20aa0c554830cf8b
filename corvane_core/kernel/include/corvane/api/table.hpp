#pragma once
// The parts of a table block: columns, paging information, the interactive
// features it asks for, and the follow-up request for more rows. Same JSON
// rules as the chart parts (chart.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::api {

struct TableColumn {
    std::string key;  // required: the member of each row object that holds the cell
    std::optional<std::string> title;
    std::optional<std::string> align;

    Json serialize() const;
    static Result<TableColumn, std::string> deserialize(const Json& value);
    friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

struct PageInfo {
    std::optional<std::uint64_t> returned;
    std::optional<std::uint64_t> total;
    bool has_more = false;
    std::optional<std::string> next_token;

    Json serialize() const;
    static Result<PageInfo, std::string> deserialize(const Json& value);
    friend bool operator==(const PageInfo&, const PageInfo&) = default;
};

struct TableOptions {
    bool searchable = false;
    bool sortable = false;
    bool paged = false;

    Json serialize() const;
    static Result<TableOptions, std::string> deserialize(const Json& value);
    friend bool operator==(const TableOptions&, const TableOptions&) = default;
};

// `args` is set by the producer; before the table leaves the server it is
// exchanged for an `id` of the continuation store.
struct Continuation {
    std::optional<std::string> id;
    std::optional<Json> args;

    Json serialize() const;
    static Result<Continuation, std::string> deserialize(const Json& value);
    friend bool operator==(const Continuation&, const Continuation&) = default;
};

}  // namespace corvane::api

namespace corvane::config {

template <>
struct Describe<api::TableColumn> {
    using T = api::TableColumn;
    static constexpr std::string_view name = "TableColumn";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(key, kRequired),
        CORVANE_FIELD(title, kOmitEmpty),
        CORVANE_FIELD(align, kOmitEmpty),
    };
};

template <>
struct Describe<api::PageInfo> {
    using T = api::PageInfo;
    static constexpr std::string_view name = "PageInfo";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(returned, kOmitEmpty),
        CORVANE_FIELD(total, kOmitEmpty),
        CORVANE_FIELD(has_more),
        CORVANE_FIELD(next_token, kOmitEmpty),
    };
};

template <>
struct Describe<api::TableOptions> {
    using T = api::TableOptions;
    static constexpr std::string_view name = "TableOptions";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(searchable),
        CORVANE_FIELD(sortable),
        CORVANE_FIELD(paged),
    };
};

template <>
struct Describe<api::Continuation> {
    using T = api::Continuation;
    static constexpr std::string_view name = "Continuation";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id, kOmitEmpty),
        CORVANE_FIELD(args, kOmitEmpty),
    };
};

}  // namespace corvane::config
