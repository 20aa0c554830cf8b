/*
 * Gives template texts and maps their callable methods. bound_method looks the name up in the
 * table for the value's type and, on a hit, wraps the value and the name in a BoundMethod object.
 * Nothing runs until call, which branches on the type of the held value and then compares name_
 * with each method name. A new method therefore needs both a table entry and a branch in call_map
 * or call_text.
 */
#include "methods.hpp"

#include <array>

#include "corvane/jinja/args.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/jinja/object.hpp"
#include "corvane/util/unicode.hpp"
#include "builtin_util.hpp"
#include "text_ops.hpp"

namespace corvane::jinja::detail {

namespace {

constexpr std::array<std::string_view, 11> kTextMethods = {"upper",      "lower",    "strip", "lstrip",
                                                           "rstrip",     "startswith", "endswith", "split",
                                                           "replace",    "title",    "capitalize"};
constexpr std::array<std::string_view, 4> kMapMethods = {"items", "keys", "values", "get"};

// Folds a missing argument, none and undefined into nullopt, so callers treat all three as not
// given. An empty text is still a value.
std::optional<std::string> opt_text(const Value* v) {
    if (!v || v->is_none() || v->is_undefined()) return std::nullopt;
    return v->to_display();
}

// Accepts one text or a list of texts and is true if one of them matches. The list stops at the
// first match, so a non-text item after it raises no error; an empty list gives false, and an
// empty text matches everything.
Result<bool, Error> affix_match(const std::string& s, const Value& arg, bool prefix) {
    auto one = [&](const Value& a) -> Result<bool, Error> {
        if (!a.is_string()) return bad_arg("startswith/endswith takes a text or a sequence of texts");
        const std::string& p = a.as_string();
        // Keeps s.size() - p.size() below from wrapping around when the affix is longer than the
        // text.
        if (p.size() > s.size()) return false;
        return prefix ? s.compare(0, p.size(), p) == 0 : s.compare(s.size() - p.size(), p.size(), p) == 0;
    };
    if (arg.is_list()) {
        for (const auto& item : arg.as_list().items) {
            auto r = one(item);
            if (!r) return r;
            if (*r) return true;
        }
        return false;
    }
    return one(arg);
}

class BoundMethod final : public Object {
public:
    BoundMethod(Value self, std::string_view name) : self_(std::move(self)), name_(name) {}
    std::string_view type_name() const override { return "method"; }
    bool is_callable() const override { return true; }
    void append_display(std::string& out) const override {
        out += "<method ";
        out += name_;
        out += '>';
    }

    Result<Value, Error> call(State&, Args& args) override {
        if (self_.is_map()) return call_map(args);
        return call_text(args);
    }

private:
    Result<Value, Error> call_map(Args& args) {
        const auto& m = self_.as_map();
        if (name_ == "get") {
            const Value* a[2];
            if (auto r = bind_args(args, {"key", "default"}, a, 1, "get"); !r) return Err{r.error()};
            // The test is on the pointer, so an entry that is found is returned even if its value
            // is none. The default applies only when find returns null.
            if (const Value* v = m.find(*a[0])) return *v;
            return a[1] ? *a[1] : Value::none();
        }
        if (auto r = check_max_args(args, 0, name_); !r) return Err{r.error()};
        if (name_ == "items") return map_items(self_);
        std::vector<Value> out;
        out.reserve(m.items.size());
        // Only "keys" and "values" can arrive here, since names come from kMapMethods. A new table
        // entry without its own branch would silently act as "values".
        for (const auto& [k, v] : m.items) out.push_back(name_ == "keys" ? k : v);
        return Value::list(std::move(out));
    }

    Result<Value, Error> call_text(Args& args) {
        const std::string& s = self_.as_string();
        if (name_ == "upper" || name_ == "lower" || name_ == "title" || name_ == "capitalize") {
            if (auto r = check_max_args(args, 0, name_); !r) return Err{r.error()};
            if (name_ == "upper") return Value(util::unicode_upper(s));
            if (name_ == "lower") return Value(util::unicode_lower(s));
            if (name_ == "title") return Value(title_case(s));
            return Value(capitalize(s));
        }
        if (name_ == "strip" || name_ == "lstrip" || name_ == "rstrip") {
            const Value* a[1];
            if (auto r = bind_args(args, {"chars"}, a, 0, name_); !r) return Err{r.error()};
            // The two flags are true, true for strip, then true, false for lstrip and false, true
            // for rstrip.
            return Value(strip_text(s, opt_text(a[0]), name_ != "rstrip", name_ != "lstrip"));
        }
        if (name_ == "startswith" || name_ == "endswith") {
            const Value* a[1];
            if (auto r = bind_args(args, {"prefix"}, a, 1, name_); !r) return Err{r.error()};
            auto m = affix_match(s, *a[0], name_ == "startswith");
            if (!m) return Err{m.error()};
            return Value(*m);
        }
        if (name_ == "split") {
            const Value* a[2];
            if (auto r = bind_args(args, {"sep", "maxsplit"}, a, 0, name_); !r) return Err{r.error()};
            auto sep = opt_text(a[0]);
            // Only an explicit empty text is refused; a missing or none separator goes on to
            // split_text as nullopt.
            if (sep && sep->empty()) return bad_arg("empty separator");
            long long maxsplit = -1;
            // A maxsplit that is missing or not an integer leaves the limit at -1.
            if (a[1] && a[1]->is_int()) maxsplit = static_cast<long long>(a[1]->as_int());
            std::vector<Value> out;
            for (auto& piece : split_text(s, sep, maxsplit)) out.emplace_back(std::move(piece));
            return Value::list(std::move(out));
        }
        if (name_ == "replace") {
            const Value* a[3];
            if (auto r = bind_args(args, {"old", "new", "count"}, a, 2, name_); !r) return Err{r.error()};
            long long count = -1;
            if (a[2] && a[2]->is_int()) count = static_cast<long long>(a[2]->as_int());
            // The size limit is passed in, and a result without a value is reported as the text
            // growing too large.
            auto out = replace_text(s, a[0]->to_display(), a[1]->to_display(), count, kMaxTextBytes);
            if (!out)
                return Err{make_error(ErrorKind::InvalidOperation, "text would exceed " +
                                                                       std::to_string(kMaxTextBytes) + " bytes")};
            return Value(std::move(*out));
        }
        return Err{make_error(ErrorKind::InvalidOperation, "unknown method '" + std::string(name_) + "'")};
    }

    Value self_;
    // A view, not a copy, so it must refer to text that outlives the object. The string literals
    // behind the name tables do.
    std::string_view name_;
};

template <std::size_t N>
std::optional<std::string_view> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
    // Returns the table's own entry, not the name passed in, because BoundMethod keeps the view
    // after the caller's text may be gone.
    for (auto n : names)
        if (n == name) return n;
    return std::nullopt;
}

}  // namespace

// The argument must be a map. {a: 1, b: 2} becomes [[a, 1], [b, 2]]; the items method uses this
// too.
Value map_items(const Value& map) {
    std::vector<Value> out;
    out.reserve(map.as_map().items.size());
    for (const auto& [k, v] : map.as_map().items) out.push_back(Value::list({k, v}));
    return Value::list(std::move(out));
}

std::optional<Value> bound_method(const Value& self, std::string_view name) {
    std::optional<std::string_view> n;
    if (self.is_string()) n = find_name(kTextMethods, name);
    else if (self.is_map()) n = find_name(kMapMethods, name);
    if (!n) return std::nullopt;
    return Value::object(std::make_shared<BoundMethod>(self, *n));
}

}  // namespace corvane::jinja::detail
