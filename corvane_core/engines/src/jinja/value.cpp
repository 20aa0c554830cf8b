/*
 * Builds template values, gives access to their payloads and defines truth, lookup and equality.
 * Small scalars sit inside the value, while text, containers, objects and undefined hints sit
 * behind one untyped shared pointer. The kind tag decides how that pointer is cast, so both must
 * be set together. List and map construction also records facts about the contents, which later
 * depth checks and key lookups use instead of walking the data.
 */
#include "corvane/jinja/value.hpp"

#include <algorithm>

#include "corvane/jinja/object.hpp"

namespace corvane::jinja {

namespace {

struct UndefinedHint {
    std::string text;
};

// A static string lets accessors return a reference on a kind mismatch without it dangling.
const std::string& empty_string() {
    static const std::string s;
    return s;
}

std::uint32_t child_depth(const Value& v) { return v.depth(); }

}  // namespace

Value::Value(std::string s) : kind_(Kind::String), p_(std::make_shared<std::string>(std::move(s))) {}

Value Value::none() {
    Value v;
    v.kind_ = Kind::None;
    return v;
}

// Does not set kind_, so it relies on a default Value being undefined. The hint does not take part
// in equality.
Value Value::undefined_because(std::string hint) {
    Value v;
    v.p_ = std::make_shared<UndefinedHint>(UndefinedHint{std::move(hint)});
    return v;
}

Value Value::safe_string(std::string s) {
    Value v(std::move(s));
    v.safe_ = true;
    return v;
}

// Reads depth and object facts before the items are moved away. An empty list or a list of scalars
// has depth 1, and [[1], 2] has depth 2.
Value Value::list(std::vector<Value> items) {
    auto data = std::make_shared<ListData>();
    std::uint32_t depth = 0;
    bool obj = false;
    for (const auto& item : items) {
        depth = std::max(depth, child_depth(item));
        obj = obj || item.is_object() || item.has_object();
    }
    data->items = std::move(items);
    data->depth = depth + 1;
    data->has_object = obj;
    Value v;
    v.kind_ = Kind::List;
    v.p_ = std::move(data);
    return v;
}

Value Value::named_tuple(std::vector<Value> items, std::shared_ptr<const std::vector<std::string>> names) {
    Value v = list(std::move(items));
    // The cast is valid because list() has just stored a ListData here, and no other value shares
    // it yet.
    static_cast<ListData*>(v.p_.get())->field_names = std::move(names);
    return v;
}

// Keeps the items in the given order and does not remove duplicate keys.
Value Value::map(std::vector<std::pair<Value, Value>> items) {
    auto data = std::make_shared<MapData>();
    std::uint32_t depth = 0;
    bool obj = false;
    bool sorted = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& [k, v] = items[i];
        depth = std::max({depth, child_depth(k), child_depth(v)});
        obj = obj || v.is_object() || v.has_object() || k.is_object();
        // Keys must be strings in strictly ascending order. "a", "b" keeps the flag; "b", "a", a
        // repeated "a" or a number key clears it and sends find to the linear scan.
        if (!k.is_string() || (i > 0 && !(items[i - 1].first.as_string() < k.as_string()))) sorted = false;
    }
    data->items = std::move(items);
    data->depth = depth + 1;
    data->has_object = obj;
    data->sorted_text_keys = sorted;
    Value v;
    v.kind_ = Kind::Map;
    v.p_ = std::move(data);
    return v;
}

Value Value::object(std::shared_ptr<Object> obj) {
    Value v;
    v.kind_ = Kind::Object;
    // Stored as a pointer to Object, since as_object casts the untyped pointer back to exactly
    // that type.
    v.p_ = std::move(obj);
    return v;
}

const std::string& Value::as_string() const {
    if (kind_ != Kind::String) return empty_string();
    return *static_cast<const std::string*>(p_.get());
}

const ListData& Value::as_list() const {
    static const ListData empty;
    if (kind_ != Kind::List) return empty;
    return *static_cast<const ListData*>(p_.get());
}

const MapData& Value::as_map() const {
    static const MapData empty;
    if (kind_ != Kind::Map) return empty;
    return *static_cast<const MapData*>(p_.get());
}

// Unlike the other accessors this has no fallback for a wrong kind, so callers must check
// is_object() first.
Object& Value::as_object() const { return *static_cast<Object*>(p_.get()); }

std::shared_ptr<Object> Value::object_ptr() const {
    if (kind_ != Kind::Object) return nullptr;
    return std::static_pointer_cast<Object>(p_);
}

const std::string& Value::undefined_hint() const {
    if (kind_ != Kind::Undefined || !p_) return empty_string();
    return static_cast<const UndefinedHint*>(p_.get())->text;
}

// Text is not parsed: the string "3" gives 0.0, like every kind that is not numeric.
double Value::to_double() const {
    switch (kind_) {
        case Kind::Bool: return s_.b ? 1.0 : 0.0;
        case Kind::Int: return static_cast<double>(s_.i);
        case Kind::Float: return s_.f;
        default: return 0.0;
    }
}

// Strings and containers are true when not empty, so the text "0" is true. Objects are true
// whatever they hold.
bool Value::truthy() const {
    switch (kind_) {
        case Kind::Undefined:
        case Kind::None: return false;
        case Kind::Bool: return s_.b;
        case Kind::Int: return s_.i != 0;
        case Kind::Float: return s_.f != 0.0;
        case Kind::String: return !as_string().empty();
        case Kind::List: return !as_list().items.empty();
        case Kind::Map: return !as_map().items.empty();
        case Kind::Object: return true;
    }
    return false;
}

std::uint32_t Value::depth() const {
    if (kind_ == Kind::List) return as_list().depth;
    if (kind_ == Kind::Map) return as_map().depth;
    return 0;
}

bool Value::has_object() const {
    if (kind_ == Kind::List) return as_list().has_object;
    if (kind_ == Kind::Map) return as_map().has_object;
    return false;
}

std::string_view Value::type_name() const {
    switch (kind_) {
        case Kind::Undefined: return "undefined";
        case Kind::None: return "none";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Float: return "float";
        case Kind::String: return "str";
        case Kind::List: return "list";
        case Kind::Map: return "dict";
        case Kind::Object: return as_object().type_name();
    }
    return "value";
}

const Value* MapData::find(std::string_view key) const {
    if (sorted_text_keys) {
        // Binary search is valid only under sorted_text_keys; as_string() on the keys also relies
        // on it.
        auto it = std::lower_bound(items.begin(), items.end(), key,
                                   [](const auto& item, std::string_view k) { return item.first.as_string() < k; });
        if (it != items.end() && it->first.as_string() == key) return &it->second;
        return nullptr;
    }
    // With duplicate keys, the first match in item order wins.
    for (const auto& [k, v] : items)
        if (k.is_string() && k.as_string() == key) return &v;
    return nullptr;
}

// Other kinds use values_equal, so looking up 1 also finds a key 1.0 or true.
const Value* MapData::find(const Value& key) const {
    if (key.is_string()) return find(std::string_view(key.as_string()));
    for (const auto& [k, v] : items)
        if (values_equal(k, key)) return &v;
    return nullptr;
}

bool values_equal(const Value& a, const Value& b) {
    const bool an = a.is_number() || a.is_bool();
    const bool bn = b.is_number() || b.is_bool();
    if (an && bn) {
        // Integers and booleans compare as Int, because as doubles 9007199254740993 and
        // 9007199254740992 would look equal.
        if (!a.is_float() && !b.is_float()) {
            Int x = a.is_bool() ? Int(a.as_bool()) : a.as_int();
            Int y = b.is_bool() ? Int(b.as_bool()) : b.as_int();
            return x == y;
        }
        return a.to_double() == b.to_double();
    }
    // Only numbers and booleans compare across kinds, so undefined does not equal none.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Undefined:
        case Kind::None: return true;
        case Kind::String: return a.as_string() == b.as_string();
        case Kind::List: {
            const auto& x = a.as_list().items;
            const auto& y = b.as_list().items;
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!values_equal(x[i], y[i])) return false;
            return true;
        }
        case Kind::Map: {
            const auto& x = a.as_map();
            const auto& y = b.as_map();
            if (x.items.size() != y.items.size()) return false;
            // With equal sizes, finding each key of x in y is enough, and item order does not
            // matter.
            for (const auto& [k, v] : x.items) {
                const Value* other = y.find(k);
                if (!other || !values_equal(v, *other)) return false;
            }
            return true;
        }
        // Objects are equal only when they are the same instance.
        case Kind::Object: return a.payload() == b.payload();
        default: return false;
    }
}

}  // namespace corvane::jinja
