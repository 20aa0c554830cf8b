/*
 * Adds the urlencode filter to a template environment, so that a feed URL template can encode the
 * call's arguments.
 */
#include "corvane_tools/rss/rss_template_additions.hpp"

#include "corvane_tools/pagedrift/text.hpp"

namespace corvane::tools::rss_search {

using jinja::Args;
using jinja::EnvironmentBuilder;
using jinja::Error;
using jinja::ErrorKind;
using jinja::State;
using jinja::Value;
using jinja::make_error;

void add_rss_additions(EnvironmentBuilder& builder) {
    builder.add_filter("urlencode", [](State&, const Value& input, Args& args) -> Result<Value, Error> {
        // Extra arguments make the rendering fail instead of being ignored.
        if (!args.empty())
            return Err{make_error(ErrorKind::TooManyArguments, "urlencode takes no arguments besides its input")};
        // Encodes the display text, so a number can be passed as well as a string.
        return Value(pagedrift::url_encode(input.to_display()));
    });
}

}  // namespace corvane::tools::rss_search
