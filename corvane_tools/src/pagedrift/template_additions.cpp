#include "corvane_tools/pagedrift/template_additions.hpp"

#include <cstdio>
#include <memory>
#include <unordered_map>

#include "corvane/log/log.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane_tools/pagedrift/text.hpp"
#include "corvane_tools/util/template_common.hpp"

namespace corvane::tools::pagedrift {

using jinja::Args;
using jinja::EnvironmentBuilder;
using jinja::Error;
using jinja::ErrorKind;
using jinja::FilterFn;
using jinja::Int;
using jinja::State;
using jinja::Value;
using jinja::make_error;

namespace {

// Argument rules shared by the six filters and the lookup filters: the
// input, then at most one further argument that must be iterable and not a
// map (its items are ignored). Keyword arguments count as one more
// argument holding a map.
Result<void, Error> check_filter_args(const Args& args) {
    std::size_t count = args.positional.size() + (args.keyword.empty() ? 0 : 1);
    if (count > 1)
        return Err{make_error(ErrorKind::TooManyArguments, "takes at most one argument after its input")};
    if (count == 1) {
        const bool is_map = args.positional.empty();
        const Value* v = is_map ? nullptr : &args.positional[0];
        if (is_map || !(v->is_list() || v->is_string() || v->is_undefined()))
            return Err{make_error(ErrorKind::NotIterable, "the optional argument must be a sequence, not " +
                                                              std::string(is_map ? "a keyword map" : v->type_name()))};
    }
    return {};
}

template <class F>
FilterFn text_filter(F f) {
    return [f](State&, const Value& input, Args& args) -> Result<Value, Error> {
        if (auto r = check_filter_args(args); !r) return Err{r.error()};
        return Value(f(input.to_display()));
    };
}

template <class F>
FilterFn value_filter(F f) {
    return [f](State&, const Value& input, Args& args) -> Result<Value, Error> {
        if (auto r = check_filter_args(args); !r) return Err{r.error()};
        return Value(f(input));
    };
}

struct LookupState {
    std::unordered_map<std::string, std::string> table;
    std::optional<std::string> default_value;
    bool case_insensitive = false;
};

std::string lookup(const LookupState& s, const std::string& text) {
    if (!s.table.empty()) {
        auto it = s.table.find(s.case_insensitive ? util::unicode_lower(text) : text);
        if (it != s.table.end()) return it->second;
    }
    if (s.default_value) return *s.default_value;
    return text;
}

Result<Value, Error> env_var(State&, Args& args) {
    if (args.positional.empty()) {
        if (!args.keyword.empty())
            return Err{make_error(ErrorKind::BadArgument, "env_var() needs the variable name as text, not a keyword map")};
        return Err{make_error(ErrorKind::MissingArgument, "env_var() needs the variable name")};
    }
    if (args.positional.size() + (args.keyword.empty() ? 0 : 1) > 1)
        return Err{make_error(ErrorKind::TooManyArguments, "env_var() takes exactly one argument")};
    const std::string name = args.positional[0].to_display();
    if (auto v = read_env_var(name)) return Value(std::move(*v));
    log::warn(kFetchLogTarget, env_var_unset_message(name));
    return Value(std::string());
}

}  // namespace

std::string env_var_unset_message(std::string_view name) {
    return "env_var('" + std::string(name) + "') is referenced but not set \xE2\x80\x94 the value is empty";
}

std::string slugify(std::string_view text) {
    const std::string lower = util::unicode_lower(text);
    std::string out;
    out.reserve(lower.size());
    for (std::size_t i = 0; i < lower.size();) {
        char32_t c;
        const std::size_t n = util::decode_utf8_at(lower, i, c);
        if (util::is_unicode_alnum(c)) out.append(lower, i, n);
        else out += '_';
        i += n;
    }
    return out;
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

std::optional<std::int64_t> stamp_of(const Value& v) {
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (v.is_int()) {
        const Int i = v.as_int();
        if (i < static_cast<Int>(INT64_MIN) || i > static_cast<Int>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(i);
    }
    if (v.is_float()) {
        const double f = v.as_float();
        if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0) || f != static_cast<double>(static_cast<std::int64_t>(f)))
            return std::nullopt;
        return static_cast<std::int64_t>(f);
    }
    if (v.is_string()) {
        std::string_view s = v.as_string();
        bool neg = false;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
            neg = s[0] == '-';
            s.remove_prefix(1);
        }
        if (s.empty()) return 0;
        std::uint64_t acc = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return 0;
            const unsigned d = static_cast<unsigned>(c - '0');
            if (acc > (UINT64_MAX - d) / 10) return 0;
            acc = acc * 10 + d;
        }
        if (neg) {
            if (acc > static_cast<std::uint64_t>(INT64_MAX) + 1) return 0;
            return acc == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(acc);
        }
        if (acc > static_cast<std::uint64_t>(INT64_MAX)) return 0;
        return static_cast<std::int64_t>(acc);
    }
    return std::nullopt;
}

}  // namespace

std::string fromunixtime(const Value& value) {
    auto stamp = stamp_of(value);
    if (!stamp) return {};
    long long days = *stamp / 86400;
    if (*stamp % 86400 < 0) --days;
    long long y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    if (y < 1 || y > 9999) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld", d, m, y);
    return buf;
}

void add_fetch_additions(EnvironmentBuilder& builder, const std::map<std::string, FilterSpec>& filters) {
    builder.add_function("env_var", env_var);
    for (const auto& [name, spec] : filters) {
        auto state = std::make_shared<LookupState>();
        state->default_value = spec.default_value;
        state->case_insensitive = spec.case_insensitive;
        // Keys that collide once lower-cased keep the value of the key that
        // sorts first.
        for (const auto& [k, v] : spec.table)
            state->table.try_emplace(spec.case_insensitive ? util::unicode_lower(k) : k, v);
        builder.add_filter(name, text_filter([state = std::shared_ptr<const LookupState>(state)](const std::string& text) {
                               return lookup(*state, text);
                           }));
    }
    builder.add_filter("tojson", value_filter([](const Value& v) { return compact_json(v).value_or(std::string()); }));
    builder.add_filter("slugify", text_filter([](const std::string& s) { return slugify(s); }));
    builder.add_filter("transliterate", text_filter([](const std::string& s) { return transliterate(s); }));
    builder.add_filter("strip_html", text_filter([](const std::string& s) { return html_to_text(s); }));
    builder.add_filter("urlencode", text_filter([](const std::string& s) { return url_encode(s); }));
    builder.add_filter("fromunixtime", value_filter([](const Value& v) { return fromunixtime(v); }));
}

std::shared_ptr<const jinja::Environment> build_fetch_environment(const std::map<std::string, FilterSpec>& filters) {
    EnvironmentBuilder builder;
    add_fetch_additions(builder, filters);
    return builder.build();
}

}  // namespace corvane::tools::pagedrift
