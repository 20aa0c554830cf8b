/*
 * Runs transform steps on a JSON value, each step taking the output of the one before.
 * apply_transforms drives the list: it handles filters itself, since they need the input and the
 * template environment, and hands other steps to apply_transform, which picks the conversion by
 * the type held in the step. Take and skip get their length through a callback, and resolve_count
 * can turn a number or a template into such a length. Steps have no error result: a value that
 * doesn't fit gives a fallback such as 0, null, "?" or the value itself.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "corvane/jinja/retype.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/text.hpp"
#include "corvane_tools/pagedrift/transforms.hpp"

namespace corvane::tools::pagedrift {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A float cut towards zero and held inside the signed 64-bit range; NaN is 0.
std::int64_t clamp_float(double f) {
    if (std::isnan(f)) return 0;
    const double cut = std::trunc(f);
    // As a double this constant rounds up to 2^63, one past the largest int64. The comparison must
    // therefore include equality, since casting 2^63 itself would be undefined.
    if (cut >= 9223372036854775807.0) return kMax;
    if (cut <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(cut);
}

// Tries an exact integer first and a float second, because a double can't hold every 64-bit
// integer: 9007199254740993 would lose its last digit. Text that is neither gives 0.
std::int64_t text_to_int(std::string_view text) {
    std::string_view t = util::trim_unicode(text);
    if (t.empty()) return 0;
    // A signed decimal integer (digits only after an optional sign).
    {
        std::string_view digits = t;
        bool negative = false;
        if (digits.front() == '+' || digits.front() == '-') {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        // The emptiness check matters because all_of is true for an empty range, and a lone sign
        // would pass as a number.
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            std::int64_t value = 0;
            // Rebuilt because from_chars accepts a minus but no plus: "+5" is parsed as "5". The
            // minus is parsed with the digits, so the smallest int64 is read without overflow.
            const std::string signed_text = fmt::format("{}{}", negative ? "-" : "", digits);
            auto [ptr, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
            if (ec == std::errc() && ptr == signed_text.data() + signed_text.size()) return value;
            // Out of range: fall through to the float reading, which clamps.
        }
    }
    std::string_view f = t;
    if (f.front() == '+') {
        f.remove_prefix(1);
        // With the plus removed, from_chars would take the rest of "+-5" as -5, so a second sign
        // is refused here.
        if (f.empty() || f.front() == '+' || f.front() == '-') return 0;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(f.data(), f.data() + f.size(), value);
    // The whole text must be used up: "12abc" stops after "12" and gives 0, not 12.
    if (ptr != f.data() + f.size()) return 0;
    if (ec == std::errc::result_out_of_range) {
        // Too small to hold is 0; too large is held at the end of its sign.
        const auto e = f.find_first_of("eE");
        if (e != std::string_view::npos && f.substr(e + 1).starts_with('-')) return 0;
        return f.front() == '-' ? kMin : kMax;
    }
    if (ec != std::errc()) return 0;
    // Cuts towards zero, so "3.9" gives 3 and "-3.9" gives -3. from_chars also reads "inf" and
    // "nan", which end up as the largest value and 0.
    return clamp_float(value);
}

// Null stays null, so a missing value can still be told from a real 0. Arrays and objects give 0.
Json to_int(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return nullptr;
        case Json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            // Compared as unsigned, before the cast; values above the signed range are held at its
            // maximum instead of turning negative.
            return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float:
            return clamp_float(value.get<double>());
        case Json::value_t::string:
            return text_to_int(value.get_ref<const std::string&>());
        default:
            return 0;
    }
}

// Text is true only for "1" or "true" in any letter case, so "yes" and " true" are false. Numbers
// are true unless zero.
bool to_bool(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;  // NaN is not 0
        case Json::value_t::string: {
            const auto& s = value.get_ref<const std::string&>();
            if (s == "1") return true;
            if (s.size() != 4) return false;
            for (std::size_t i = 0; i < 4; ++i) {
                char c = s[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != "true"[i]) return false;
            }
            return true;
        }
        default:
            // Arrays and objects count as true, even when empty.
            return true;
    }
}

// Counts UTF-8 code points, not bytes: a lead byte is taken with its continuation bytes, so no
// character is split. For "héllo" and 2 it keeps three bytes, "hé". A text shorter than n comes
// back whole.
std::string leading_chars(const std::string& text, std::uint64_t n) {
    std::size_t i = 0;
    std::uint64_t count = 0;
    while (i < text.size()) {
        if (count == n) break;
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return text.substr(0, i);
}

Json slice(const Json& array, std::uint64_t count, bool take) {
    // Capped in 64 bits before narrowing to size_t, so a huge count means the whole array on
    // platforms with a smaller size_t too.
    const std::size_t n = count > array.size() ? array.size() : static_cast<std::size_t>(count);
    Json out = Json::array();
    if (take) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(array[i]);
    } else {
        for (std::size_t i = n; i < array.size(); ++i) out.push_back(array[i]);
    }
    return out;
}

}  // namespace

// A string is returned without JSON quotes; other values use their JSON text. A lookup of the
// number 5 therefore finds the table key "5".
std::string text_form(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return to_json_text(value);
}

// Applies one step. The visitor's branches have different result types, so the lambda names Json
// as its return type to unite them.
Json apply_transform(const ValueTransform& step, const Json& value, const CountResolver& counts) {
    return std::visit(
        [&](const auto& s) -> Json {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, ValueTransform::Lookup>) {
                // Null passes through as null, while a value that is present but not in the table
                // becomes "?".
                if (value.is_null()) return nullptr;
                auto it = s.table.find(text_form(value));
                return it == s.table.end() ? Json("?") : Json(it->second);
            } else if constexpr (std::is_same_v<T, ValueTransform::Truncate>) {
                return leading_chars(text_form(value), s.chars);
            } else if constexpr (std::is_same_v<T, ValueTransform::Take>) {
                if (!value.is_array()) return value;
                // Without a callback the count is 0, so take gives an empty array and skip gives
                // the full one. Values that are not arrays were already returned unchanged.
                return slice(value, counts ? counts(s.count) : 0, true);
            } else if constexpr (std::is_same_v<T, ValueTransform::Skip>) {
                if (!value.is_array()) return value;
                return slice(value, counts ? counts(s.count) : 0, false);
            } else if constexpr (std::is_same_v<T, ValueTransform::Filter>) {
                // Evaluating a filter needs the input and an environment, which this function
                // doesn't have; apply_transforms deals with filters before calling it.
                return value;
            } else {
                switch (s) {
                    case ValueTransform::Simple::Len:
                        // Counts array elements only; a string or an object gives 0, not its
                        // length.
                        return value.is_array() ? static_cast<std::uint64_t>(value.size()) : 0;
                    case ValueTransform::Simple::NotNull:
                        return !value.is_null();
                    case ValueTransform::Simple::Bool:
                        return to_bool(value);
                    case ValueTransform::Simple::Int:
                        return to_int(value);
                    case ValueTransform::Simple::Transliterate:
                        return pagedrift::transliterate(text_form(value));
                    case ValueTransform::Simple::StripHtml:
                        return pagedrift::html_to_text(text_form(value));
                }
                return value;
            }
        },
        step.value);
}

// Folds the steps over a copy of the value, so their order matters: a filter before a take limits
// the matches, while a filter after it searches only the elements taken.
Json apply_transforms(const Json& value, const std::vector<ValueTransform>& steps, const CountResolver& counts,
                      const Json* input, const jinja::Environment* env) {
    Json current = value;
    for (const auto& step : steps) {
        if (const auto* filter = std::get_if<ValueTransform::Filter>(&step.value)) {
            // Without an input or an environment, or on a value that is not an array, the filter
            // is skipped and the value goes on to the next step.
            if (!input || !env || !current.is_array()) continue;
            Json kept = Json::array();
            // Elements keep their order. One whose condition fails to render is left out, since
            // item_condition_holds returns false for it.
            for (const auto& element : current)
                if (item_condition_holds(*input, *env, filter->expression, element)) kept.push_back(element);
            current = std::move(kept);
            continue;
        }
        current = apply_transform(step, current, counts);
    }
    return current;
}

// A plain number is returned without touching the environment. A template that fails to render
// counts as 0, which empties a take and turns a skip into a no-op.
std::uint64_t resolve_count(const TransformCount& count, const jinja::Environment& env, const Json& input) {
    if (const auto* n = std::get_if<std::uint64_t>(&count.value)) return *n;
    auto rendered = render_template(env, std::get<std::string>(count.value), input);
    if (!rendered) return 0;
    return jinja::read_count_text(*rendered);
}

// Another name for resolve_count with the same fallback to 0.
std::uint64_t render_optional_template(const TransformCount& count, const jinja::Environment& env,
                                       const Json& input) {
    return resolve_count(count, env, input);
}

}  // namespace corvane::tools::pagedrift
