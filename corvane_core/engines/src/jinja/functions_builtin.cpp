// The engine's own global functions: range dict namespace cycler joiner.
#include "builtin_util.hpp"

namespace corvane::jinja::detail {

namespace {

// Attributes sit in a vector searched in order, so display follows the order in which names were
// first set. Reading a missing name gives an undefined value that carries a reason, not an error.
class NamespaceObject final : public Object {
public:
    std::string_view type_name() const override { return "namespace"; }
    Value get_attr(std::string_view name) const override {
        for (const auto& [k, v] : vars_)
            if (k == name) return v;
        return Value::undefined_because("namespace has no attribute '" + std::string(name) + "'");
    }
    Result<void, Error> set_attr(std::string_view name, Value value) override {
        // Only data: a namespace holding a macro, loop or another namespace
        // could reach itself.
        if (value.is_object() || value.has_object())
            return Err{make_error(ErrorKind::InvalidOperation,
                                  "a namespace attribute holds data only, not a '" + std::string(value.type_name()) + "'")};
        for (auto& [k, v] : vars_)
            if (k == name) {
                // Overwriting in place keeps the attribute's original position and keeps names
                // unique.
                v = std::move(value);
                return {};
            }
        vars_.emplace_back(std::string(name), std::move(value));
        return {};
    }
    void append_display(std::string& out) const override {
        std::vector<std::pair<Value, Value>> members;
        for (const auto& [k, v] : vars_) members.emplace_back(Value(k), v);
        out += "<namespace ";
        // Display is delegated to a temporary map, so members print as a map does, between
        // "<namespace " and ">".
        Value::map(std::move(members)).append_display(out);
        out += '>';
    }

private:
    std::vector<std::pair<std::string, Value>> vars_;
};

// Steps through a fixed list of items and wraps at the end. The list must not be empty, since next
// takes a remainder by its size and current indexes it; the registered cycler function refuses an
// empty argument list. Instances must be owned by a shared_ptr because get_attr calls
// shared_from_this.
class CyclerObject final : public Object, public std::enable_shared_from_this<CyclerObject> {
public:
    explicit CyclerObject(std::vector<Value> items) : items_(std::move(items)) {}
    std::string_view type_name() const override { return "cycler"; }
    Value get_attr(std::string_view name) const override;
    Value next() {
        // The item is taken before the position moves, so items a and b give a, b, a. Afterwards,
        // current shows the item that the following next will return.
        Value v = items_[pos_];
        pos_ = (pos_ + 1) % items_.size();
        return v;
    }
    void reset() { pos_ = 0; }
    Value current() const { return items_[pos_]; }

private:
    std::vector<Value> items_;
    std::size_t pos_ = 0;
};

// A callable bound to one cycler. It shares ownership, so a stored method keeps the cycler alive
// and moves the same position as other methods taken from it.
class CyclerMethod final : public Object {
public:
    CyclerMethod(std::shared_ptr<CyclerObject> c, bool next) : c_(std::move(c)), next_(next) {}
    std::string_view type_name() const override { return "method"; }
    bool is_callable() const override { return true; }
    Result<Value, Error> call(State&, Args& args) override {
        if (auto r = check_max_args(args, 0, next_ ? "next" : "reset"); !r) return Err{r.error()};
        if (next_) return c_->next();
        c_->reset();
        return Value::none();
    }

private:
    std::shared_ptr<CyclerObject> c_;
    bool next_;
};

Value CyclerObject::get_attr(std::string_view name) const {
    // get_attr is const, so shared_from_this yields a pointer to const; the cast is needed because
    // next and reset change the position.
    auto self = std::const_pointer_cast<CyclerObject>(shared_from_this());
    if (name == "current") return current();
    if (name == "next") return Value::object(std::make_shared<CyclerMethod>(self, true));
    if (name == "reset") return Value::object(std::make_shared<CyclerMethod>(self, false));
    return Value();
}

// The first call returns an empty string and each later one the separator, so calling it before
// every item in a loop puts separators only between items. The used flag belongs to the object,
// and nothing here resets it.
class JoinerObject final : public Object {
public:
    explicit JoinerObject(std::string sep) : sep_(std::move(sep)) {}
    std::string_view type_name() const override { return "joiner"; }
    bool is_callable() const override { return true; }
    Result<Value, Error> call(State&, Args& args) override {
        if (auto r = check_max_args(args, 0, "joiner"); !r) return Err{r.error()};
        if (!used_) {
            used_ = true;
            return Value(std::string());
        }
        return Value(sep_);
    }

private:
    std::string sep_;
    bool used_ = false;
};

// Builds the whole list up front, with stop excluded. One argument is the stop, two are start and
// stop, and a third is the step; booleans count as 0 and 1.
Result<Value, Error> do_range(State&, Args& args) {
    if (!args.keyword.empty()) return bad_arg("range() takes no keyword arguments");
    const auto& p = args.positional;
    if (p.empty()) return Err{make_error(ErrorKind::MissingArgument, "range() needs at least one argument")};
    if (p.size() > 3) return Err{make_error(ErrorKind::TooManyArguments, "range() takes at most 3 arguments")};
    Int v[3] = {0, 0, 0};
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (!(p[i].is_int() || p[i].is_bool()))
            return bad_arg("range() needs integers, not " + std::string(p[i].type_name()));
        v[i] = p[i].is_bool() ? Int(p[i].as_bool()) : p[i].as_int();
    }
    const Int start = p.size() == 1 ? 0 : v[0];
    const Int stop = p.size() == 1 ? v[0] : v[1];
    const Int step = p.size() == 3 ? v[2] : 1;
    if (step == 0) return bad_arg("range() step must not be zero");
    using U = unsigned __int128;
    U count = 0;
    // A step pointing away from stop leaves count at 0 and gives an empty list, as does start
    // equal to stop.
    if ((step > 0 && stop > start) || (step < 0 && stop < start)) {
        // The distance is taken in unsigned arithmetic because it may not fit in Int, for example
        // from a very low start to a very high stop. The step's magnitude is formed the same way,
        // which also covers the lowest Int.
        const U diff = step > 0 ? static_cast<U>(stop) - static_cast<U>(start) : static_cast<U>(start) - static_cast<U>(stop);
        const U s = step > 0 ? static_cast<U>(step) : static_cast<U>(0) - static_cast<U>(step);
        // Rounds up so that a partial last step still counts. For range(0, 10, 3), diff is 10 and
        // s is 3, so 3 plus 1 gives 4 items: 0, 3, 6, 9. For range(5, 0, -2), 5 / 2 rounds up to 3
        // items: 5, 3, 1.
        count = diff / s + (diff % s != 0 ? 1 : 0);
    }
    // Checked before the reserve, so an oversized request fails without allocating its list.
    if (count > static_cast<U>(kMaxRangeItems))
        return invalid_op("range() would produce more than " + std::to_string(kMaxRangeItems) + " items");
    std::vector<Value> out;
    out.reserve(static_cast<std::size_t>(count));
    for (Int i = 0; i < static_cast<Int>(count); ++i) out.emplace_back(start + i * step);
    return Value::list(std::move(out));
}

// Gathers key and value pairs for dict and namespace from one optional positional source, then
// from the keywords; name is used in error messages. An undefined source counts as empty, while
// other unsuitable values are errors.
Result<std::vector<std::pair<Value, Value>>, Error> members_of(Args& args, const char* name) {
    std::vector<std::pair<Value, Value>> members;
    if (args.positional.size() > 1)
        return Err{make_error(ErrorKind::TooManyArguments, std::string(name) + "() takes at most one positional argument")};
    // A repeated key takes the newer value but keeps its first position. The search is linear, so
    // the cost grows with the square of the number of distinct keys.
    auto put = [&](Value k, Value v) {
        for (auto& [mk, mv] : members)
            if (values_equal(mk, k)) {
                mv = std::move(v);
                return;
            }
        members.emplace_back(std::move(k), std::move(v));
    };
    if (args.positional.size() == 1) {
        const Value& src = args.positional[0];
        if (src.is_map()) {
            for (const auto& [k, v] : src.as_map().items) put(k, v);
        } else if (src.is_list()) {
            for (const auto& item : src.as_list().items) {
                if (!item.is_list() || item.as_list().items.size() != 2)
                    return bad_arg(std::string(name) + "() needs a map or a sequence of pairs");
                put(item.as_list().items[0], item.as_list().items[1]);
            }
        } else if (!src.is_undefined()) {
            return bad_arg(std::string(name) + "() needs a map or a sequence of pairs");
        }
    }
    // Keywords go last and therefore win: dict({"a": 1}, a=2) gives a the value 2.
    for (auto& [k, v] : args.keyword) put(Value(k), v);
    return members;
}

}  // namespace

// Registering replaces an existing entry of the same name, so entries added earlier under these
// names are lost.
void register_builtin_functions(Registry& r) {
    r.functions.insert_or_assign("range", do_range);
    r.functions.insert_or_assign("dict", [](State&, Args& args) -> Result<Value, Error> {
        auto m = members_of(args, "dict");
        if (!m) return Err{m.error()};
        return Value::map(std::move(*m));
    });
    r.functions.insert_or_assign("namespace", [](State&, Args& args) -> Result<Value, Error> {
        auto m = members_of(args, "namespace");
        if (!m) return Err{m.error()};
        auto ns = std::make_shared<NamespaceObject>();
        for (auto& [k, v] : *m)
            if (auto s = ns->set_attr(k.to_display(), std::move(v)); !s) return Err{s.error()};
        return Value::object(std::move(ns));
    });
    r.functions.insert_or_assign("cycler", [](State&, Args& args) -> Result<Value, Error> {
        if (!args.keyword.empty()) return bad_arg("cycler() takes no keyword arguments");
        if (args.positional.empty()) return Err{make_error(ErrorKind::MissingArgument, "cycler() needs at least one item")};
        return Value::object(std::make_shared<CyclerObject>(args.positional));
    });
    r.functions.insert_or_assign("joiner", [](State&, Args& args) -> Result<Value, Error> {
        const Value* a[1];
        if (auto c = bind_args(args, {"sep"}, a, 0, "joiner"); !c) return Err{c.error()};
        // The separator is optional: a[0] is null when it was not passed, and ", " is used. A
        // value that is not a string is converted to its display text.
        return Value::object(std::make_shared<JoinerObject>(a[0] ? a[0]->to_display() : std::string(", ")));
    });
}

}  // namespace corvane::jinja::detail
