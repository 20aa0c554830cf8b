// Metadata filters and the sort order of the archive tool's search results.
#include <algorithm>
#include <charconv>
#include <cstdint>

#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane_tools/archive/archive_tool.hpp"

namespace corvane::tools::archive_tool {
namespace {

// The JSON library's is_number_integer() also holds for values stored as unsigned, so code that
// needs the storage form has to ask is_number_unsigned() as well, as json_equal does below.
bool is_integer(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// Same type and value: integers with integers, floating-point numbers with
// floating-point numbers (2 and 2.0 differ), objects member by member
// whatever their order.
bool json_equal(const Json& a, const Json& b) {
    if (is_integer(a) && is_integer(b)) {
        if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        // One side is stored unsigned and the other signed. The sign is tested before the cast,
        // because -1 would otherwise become 18446744073709551615 and equal that unsigned value.
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const Json& u = a.is_number_unsigned() ? a : b;
            const Json& s = a.is_number_unsigned() ? b : a;
            return s.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
        }
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
    // Pairs of integers and pairs of floating-point numbers are settled by now, so an integer
    // against a floating-point number ends here as unequal.
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        // Keys are unique within an object, so equal sizes and a match in b for each key of a
        // leave no room for an extra member in b.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_equal(it.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

// The order of a document value (nullptr: absent) against a comparison value.
std::weak_ordering order_against(const Json* doc, const Json& cmp) {
    // An absent field ranks below a present value: it passes "lt" and "lte" and fails "gt" and
    // "gte".
    if (!doc) return std::weak_ordering::less;
    if (doc->is_string() && cmp.is_string()) {
        // Strings compare by bytes, without case folding or reading numbers: "Z" comes before "a",
        // and "10" before "9".
        const auto c = doc->get_ref<const std::string&>().compare(cmp.get_ref<const std::string&>());
        return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
    if (doc->is_number() && cmp.is_number()) {
        const double a = doc->get<double>(), b = cmp.get<double>();
        return a < b ? std::weak_ordering::less : a > b ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
    // Mixed kinds, and kinds other than strings and numbers, have no order here. Being equivalent,
    // they pass "gte" and "lte" but fail "gt" and "lt".
    return std::weak_ordering::equivalent;
}

std::string text_or_empty(const Json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

// The comparison value as a signed 64-bit integer; any other value is 0.
std::int64_t comparison_integer(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return 0;
}

// A signed decimal integer, an optional sign and then only digits.
std::optional<std::int64_t> parse_signed(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // std::from_chars takes a leading minus but no plus, so the plus is removed by hand. The check
    // for a following minus keeps "+-5" from being read as -5.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "4" gives 4, while "4+" or "4 players" gives no number.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// The digits that begin the text.
std::optional<std::int64_t> leading_number(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + n, value);
    // The run holds digits alone, so the one failure left is a number too large for 64 bits, which
    // counts as no number.
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// One end of a range, split at the first dash: "2-4" gives 2 as the lower end and 4 as the upper.
// Without a dash both ends are the same number. An end that is empty or not a plain integer, as in
// "2-", gives nothing.
std::optional<std::int64_t> player_number(std::string_view text, bool upper) {
    const auto dash = text.find('-');
    std::string_view part = text;
    if (dash != std::string_view::npos) part = upper ? text.substr(dash + 1) : text.substr(0, dash);
    return parse_signed(util::trim_unicode(part));
}

// Decides one filter; doc is null when the field is absent. Absence fails "eq" and passes "neq".
bool passes(const FilterDef& filter, const Json* doc, const Json& cmp) {
    const std::string& op = filter.op;
    if (op == "eq") return doc && json_equal(*doc, cmp);
    if (op == "neq") return !doc || !json_equal(*doc, cmp);
    if (op == "gt") return order_against(doc, cmp) == std::weak_ordering::greater;
    if (op == "gte") return order_against(doc, cmp) != std::weak_ordering::less;
    if (op == "lt") return order_against(doc, cmp) == std::weak_ordering::less;
    if (op == "lte") return order_against(doc, cmp) != std::weak_ordering::greater;
    if (op == "contains") {
        // Both sides are lowercased first. A comparison value that is not a string becomes an
        // empty needle, which is found in any text, so the filter then passes even for an absent
        // field.
        const std::string needle = util::unicode_lower(text_or_empty(&cmp));
        return util::unicode_lower(text_or_empty(doc)).find(needle) != std::string::npos;
    }
    if (op == "age_min") {
        // Text without leading digits passes, so unknown ages are not filtered out. "12+" reads as
        // 12: it passes a minimum of 10 and fails one of 14.
        const auto age = leading_number(text_or_empty(doc));
        return !age || *age >= comparison_integer(cmp);
    }
    if (op == "players_min") {
        // The minimum is held against the lower end and the maximum below against the upper end.
        // "2-4" passes players_min 2 and players_max 4, but fails players_min 3 and players_max 3.
        // An unreadable end passes.
        const auto low = player_number(text_or_empty(doc), false);
        return !low || *low >= comparison_integer(cmp);
    }
    if (op == "players_max") {
        const auto high = player_number(text_or_empty(doc), true);
        return !high || *high <= comparison_integer(cmp);
    }
    return true;
}

}  // namespace

// A document must pass each filter that has a comparison value; the first failure ends the loop.
// Metadata that is null or not an object makes the fields absent, which passes() then judges by
// operator.
bool apply_filters(const std::vector<FilterDef>& filters, const Json* meta, const Json& args) {
    for (const FilterDef& filter : filters) {
        const Json* doc = nullptr;
        if (meta && meta->is_object()) {
            if (auto it = meta->find(filter.field); it != meta->end()) doc = &*it;
        }
        const Json* cmp = nullptr;
        if (filter.param && args.is_object()) {
            if (auto it = args.find(*filter.param); it != args.end()) cmp = &*it;
        }
        // The caller's argument wins over the filter's fixed value. An argument given as null
        // still counts as given, so the fixed value does not replace it. With neither, the filter
        // is skipped.
        if (!cmp && filter.value) cmp = &*filter.value;
        if (!cmp) continue;
        if (!passes(filter, doc, *cmp)) return false;
    }
    return true;
}

// Absence is settled for both sides first, since order_against accepts a null document value but
// needs a real comparison value.
std::weak_ordering compare_meta(const Json* a, const Json* b) {
    if (!a && !b) return std::weak_ordering::equivalent;
    if (!a) return std::weak_ordering::less;
    if (!b) return std::weak_ordering::greater;
    return order_against(a, *b);
}

void sort_results(std::vector<Json>& entries, const SortDef& sort) {
    const bool ascending = sort.order == "asc";
    auto key = [&](const Json& entry) -> const Json* {
        auto meta = entry.find("meta");
        if (meta == entry.end() || !meta->is_object()) return nullptr;
        auto it = meta->find(sort.field);
        return it == meta->end() ? nullptr : &*it;
    };
    auto before = [&](const Json& x, const Json& y) {
        // Descending order swaps the operands instead of negating the result, so equal entries
        // still compare as "not before" and keep their places. An order other than "asc" sorts
        // descending, which puts entries without the field last.
        const auto order = ascending ? compare_meta(key(x), key(y)) : compare_meta(key(y), key(x));
        return order == std::weak_ordering::less;
    };
    // Insertion sort: stable, and it ends with every entry once even when
    // values of mixed kinds make the order intransitive.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        std::size_t j = i;
        while (j > 0 && before(entries[i], entries[j - 1])) --j;
        // Moves entry i down to place j and shifts those between up by one. For keys 1, 3, 2 at i
        // = 2, j stops at 1 and the result is 1, 2, 3.
        if (j != i) std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(j),
                                entries.begin() + static_cast<std::ptrdiff_t>(i),
                                entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
}

}  // namespace corvane::tools::archive_tool
