#pragma once
// The lookup filters of a fetch request (`filters`): each entry names a
// template filter that maps input texts to output texts. An entry is read
// as a JSON value first, so its members keep JSON's kinds: a mapping of
// texts, with `default` (a text) and `case_insensitive` (a boolean) beside
// the table; a plain text stands for an empty filter. With several bad
// members, the one whose name sorts first is named.
#include <string>

#include "corvane/config/read.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/pagedrift/template_additions.hpp"

namespace corvane::tools::pagedrift {

using LookupFilter = FilterSpec;

// One value of `filters`, already a JSON value.
Result<LookupFilter, std::string> parse_filter(const Json& value);

}  // namespace corvane::tools::pagedrift

namespace corvane::config {

template <>
struct ValueReader<tools::pagedrift::LookupFilter> {
    static Status read(ReadContext& cx, const Node* node, tools::pagedrift::LookupFilter& out);
};

// {"table": {...}, "default": text or null, "case_insensitive": boolean}
template <>
struct ValueWriter<tools::pagedrift::LookupFilter> {
    static Json write(const tools::pagedrift::LookupFilter& value, const WriteOptions& options);
};

}  // namespace corvane::config
