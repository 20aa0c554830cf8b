// The conditions of `path_opt` entries on a call's input.
#include "corvane_tools/pagedrift/fetch.hpp"

namespace corvane::tools::pagedrift {
namespace {

bool has_member(const Json& input, const std::string& name) {
    if (!input.is_object()) return false;
    auto it = input.find(name);
    if (it == input.end()) return false;
    const Json& v = *it;
    if (v.is_null()) return false;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_number()) return v.get<double>() != 0.0;
    return true;
}

}  // namespace

bool json_strictly_equal(const Json& a, const Json& b) {
    // Whole numbers compare by value whichever way they are stored; a
    // number with a fraction part never equals a whole one.
    const bool a_whole = a.is_number_integer();
    const bool b_whole = b.is_number_integer();
    if (a_whole || b_whole) {
        if (!a_whole || !b_whole) return false;
        if (a.is_number_unsigned() != b.is_number_unsigned()) {
            const Json& u = a.is_number_unsigned() ? a : b;
            const Json& s = a.is_number_unsigned() ? b : a;
            return s.get<std::int64_t>() >= 0 && u.get<std::uint64_t>() == static_cast<std::uint64_t>(s.get<std::int64_t>());
        }
        return a == b;
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!json_strictly_equal(a[i], b[i])) return false;
            return true;
        }
        case Json::value_t::object: {
            if (a.size() != b.size()) return false;
            for (const auto& [key, value] : a.items()) {
                auto it = b.find(key);
                if (it == b.end() || !json_strictly_equal(value, *it)) return false;
            }
            return true;
        }
        default:
            return a == b;
    }
}

bool when_holds(const WhenCondition& condition, const Json& input) {
    return std::visit(
        [&](const auto& form) -> bool {
            using T = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<T, WhenCondition::Has>) {
                return has_member(input, form.has);
            } else if constexpr (std::is_same_v<T, WhenCondition::Equals>) {
                if (!input.is_object()) return false;
                auto it = input.find(form.equals.first);
                return it != input.end() && json_strictly_equal(*it, form.equals.second);
            } else {
                return !when_holds(*form.not_, input);
            }
        },
        condition.value);
}

}  // namespace corvane::tools::pagedrift
