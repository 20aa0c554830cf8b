/*
 * Converts the parts of a table payload, from columns and paging to options and continuation, to
 * JSON and back. Each type pairs json_value for writing with read_part for reading. A failed read
 * gives only the error as text and no half-filled part, so callers must test the result before
 * using it.
 */
#include "corvane/api/table.hpp"

#include "corvane/config/write.hpp"
#include "read_parts.hpp"

// Each part is written by its declaration, members in ascending order of
// their names.
namespace corvane::api {

Json TableColumn::serialize() const { return config::json_value(*this); }

Result<TableColumn, std::string> TableColumn::deserialize(const Json& value) {
    return detail::read_part<TableColumn>(value);
}

Json PageInfo::serialize() const { return config::json_value(*this); }

Result<PageInfo, std::string> PageInfo::deserialize(const Json& value) { return detail::read_part<PageInfo>(value); }

Json TableOptions::serialize() const { return config::json_value(*this); }

Result<TableOptions, std::string> TableOptions::deserialize(const Json& value) {
    return detail::read_part<TableOptions>(value);
}

Json Continuation::serialize() const { return config::json_value(*this); }

Result<Continuation, std::string> Continuation::deserialize(const Json& value) {
    return detail::read_part<Continuation>(value);
}

}  // namespace corvane::api
