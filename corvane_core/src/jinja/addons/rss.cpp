/*
 * Registers a `urlencode` template filter, which encodes the display text of its input, whatever
 * the value's kind, and returns an error when given any argument.
 */
#include "corvane/jinja/addons/rss.hpp"

#include "corvane/pagedrift/text.hpp"

namespace corvane::jinja::addons {

void add_rss_additions(EnvironmentBuilder& builder) {
    builder.add_filter("urlencode", [](State&, const Value& input, Args& args) -> Result<Value, Error> {
        if (!args.empty())
            return Err{make_error(ErrorKind::TooManyArguments, "urlencode takes no arguments besides its input")};
        return Value(pagedrift::url_encode(input.to_display()));
    });
}

}  // namespace corvane::jinja::addons
