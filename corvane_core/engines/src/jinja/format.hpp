#pragma once
// printf-style formatting: `"%s has %d items" % (name, n)` and the
// `format` filter. Conversions: s r d i u x X o c e E f F g G %, flags
// "-+ 0#", width and precision, and named fields "%(name)s".
#include <string>
#include <string_view>
#include <vector>

#include "corvane/jinja/value.hpp"

namespace corvane::jinja::detail {

Result<std::string, Error> printf_format(std::string_view fmt, const std::vector<Value>& args, const MapData* named);

}  // namespace corvane::jinja::detail
