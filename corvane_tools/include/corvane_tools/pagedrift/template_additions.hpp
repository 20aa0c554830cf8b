#pragma once
// Additions of the web-fetch (and PDF) tool's template environment:
//   env_var(name)        the process variable read at render time ("" and a
//                        warning when unset)
//   one lookup filter per configured FilterSpec
//   tojson slugify transliterate strip_html urlencode fromunixtime
// registered in that order, each replacing any earlier filter of its name.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/jinja/environment.hpp"

namespace corvane::tools::pagedrift {

// One entry of a fetch configuration's `filters` map.
struct FilterSpec {
    std::map<std::string, std::string> table;
    std::optional<std::string> default_value;
    bool case_insensitive = false;

    friend bool operator==(const FilterSpec&, const FilterSpec&) = default;
};

// Name the fetch layer compiles its templates under (errors then end in
// "(in <string>:LINE)").
inline constexpr std::string_view kFetchTemplateName = "<string>";

// Log target and message of env_var for an unset variable.
inline constexpr std::string_view kFetchLogTarget = "corvane_tools::pagedrift::fetch";
std::string env_var_unset_message(std::string_view name);

// Registers env_var, the lookup filters and the six filters.
void add_fetch_additions(jinja::EnvironmentBuilder& builder, const std::map<std::string, FilterSpec>& filters);

// The whole environment: engine defaults plus the additions above.
std::shared_ptr<const jinja::Environment> build_fetch_environment(const std::map<std::string, FilterSpec>& filters);

// The filters' own behaviour, usable without an environment.
std::string slugify(std::string_view text);
// "dd.mm.yyyy" of a UNIX time stamp (UTC, floor days); "" for values that
// are no time stamp and for dates outside the years 1..9999.
std::string fromunixtime(const jinja::Value& value);

}  // namespace corvane::tools::pagedrift
