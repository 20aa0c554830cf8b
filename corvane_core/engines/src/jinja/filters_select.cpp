// Filters that apply other filters or tests to each item: map select
// reject selectattr rejectattr.
#include "builtin_util.hpp"

namespace corvane::jinja::detail {

namespace {

// Has two modes. With attribute= it reads that attribute from each item; otherwise the first
// positional argument names a filter that is run on each item with the remaining arguments.
Result<Value, Error> do_map(State& st, const Value& in, Args& args) {
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    std::vector<Value> out;
    out.reserve(items->size());
    if (const Value* attr = args.find_keyword("attribute")) {
        const Value* fallback = args.find_keyword("default");
        // In this mode no filter receives the keywords, so an unknown one is reported here instead
        // of being silently dropped.
        for (const auto& [k, v] : args.keyword)
            if (k != "attribute" && k != "default") return bad_arg("map() got an unexpected keyword argument '" + k + "'");
        if (!args.positional.empty()) return Err{make_error(ErrorKind::TooManyArguments, "map() with an attribute takes no other arguments")};
        const std::string path = attr->to_display();
        for (const auto& item : *items) {
            Value v = attribute_path(item, path);
            // The default replaces only undefined results; a none found at the path is kept.
            if (v.is_undefined() && fallback) v = *fallback;
            out.push_back(std::move(v));
        }
        return Value::list(std::move(out));
    }
    if (args.positional.empty()) return Err{make_error(ErrorKind::MissingArgument, "map() needs a filter name or attribute=")};
    const std::string name = args.positional[0].to_display();
    Args rest;
    rest.positional.assign(args.positional.begin() + 1, args.positional.end());
    // Here the keywords belong to the named filter and are passed on unread.
    rest.keyword = args.keyword;
    for (const auto& item : *items) {
        // Each item gets its own copy of the arguments, so nothing one call does to them can reach
        // the next.
        Args call = rest;
        auto r = st.apply_filter(name, item, call);
        // The first failing item ends the whole map, and the results gathered so far are
        // discarded.
        if (!r) return r;
        out.push_back(std::move(*r));
    }
    return Value::list(std::move(out));
}

// select/reject (by_attr = false) and selectattr/rejectattr (by_attr = true).
Result<Value, Error> do_select(State& st, const Value& in, Args& args, bool keep_when, bool by_attr) {
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    // pos is the index of the test name: 0 for select and reject, 1 when an attribute name comes
    // first. For selectattr("age", "ge", 18), attr is "age", the test is "ge" and rest holds only
    // 18.
    std::size_t pos = 0;
    std::string attr;
    if (by_attr) {
        if (args.positional.empty()) return Err{make_error(ErrorKind::MissingArgument, "missing the attribute name")};
        attr = args.positional[0].to_display();
        pos = 1;
    }
    std::optional<std::string> test_name;
    if (args.positional.size() > pos) test_name = args.positional[pos].to_display();
    Args rest;
    // The size check keeps begin() + pos + 1 from going past the end when there is no test or the
    // test has no arguments.
    if (args.positional.size() > pos + 1) rest.positional.assign(args.positional.begin() + static_cast<std::ptrdiff_t>(pos + 1), args.positional.end());
    rest.keyword = args.keyword;
    std::vector<Value> out;
    for (const auto& item : *items) {
        // The subject is only what gets judged; the output below receives the whole item, also in
        // the attribute forms.
        const Value subject = by_attr ? attribute_path(item, attr) : item;
        bool result;
        if (test_name) {
            Args call = rest;
            auto r = st.apply_test(*test_name, subject, call);
            if (!r) return Err{r.error()};
            result = *r;
        } else {
            // Without a test name the subject's own truth value decides.
            result = subject.truthy();
        }
        // One comparison serves both directions: select keeps items whose result is true, reject
        // those whose result is false. Input order is preserved.
        if (result == keep_when) out.push_back(item);
    }
    return Value::list(std::move(out));
}

}  // namespace

void register_selection_filters(Registry& r) {
    filter(r, "map", do_map);
    filter(r, "select", [](State& st, const Value& in, Args& args) { return do_select(st, in, args, true, false); });
    filter(r, "reject", [](State& st, const Value& in, Args& args) { return do_select(st, in, args, false, false); });
    filter(r, "selectattr", [](State& st, const Value& in, Args& args) { return do_select(st, in, args, true, true); });
    filter(r, "rejectattr", [](State& st, const Value& in, Args& args) { return do_select(st, in, args, false, true); });
}

}  // namespace corvane::jinja::detail
