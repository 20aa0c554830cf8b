#pragma once
// The values templates work with. JSON maps to them one to one (objects
// become maps, arrays sequences, null the none value); on top of that there
// is the undefined value (a missing variable or member), texts marked safe,
// and objects (macros, functions, loop state, namespaces, cyclers).
//
// Values are cheap to copy: texts, sequences and maps are shared and
// immutable once built. Containers remember their nesting depth so no
// operation ever has to recurse deeper than the engine's nesting limit.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/jinja/error.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::jinja {

using Int = __int128;

enum class Kind : std::uint8_t { Undefined, None, Bool, Int, Float, String, List, Map, Object };

class Value;
class Object;

struct ListData {
    std::vector<Value> items;
    // Field names of a named tuple (`groupby` results): `.grouper` reads items[0].
    std::shared_ptr<const std::vector<std::string>> field_names;
    std::uint32_t depth = 1;
    bool has_object = false;
};

struct MapData {
    std::vector<std::pair<Value, Value>> items;
    bool sorted_text_keys = false;  // every key is a text and keys ascend: lookups bisect
    std::uint32_t depth = 1;
    bool has_object = false;

    const Value* find(std::string_view key) const;
    const Value* find(const Value& key) const;
};

class Value {
public:
    Value() = default;  // undefined
    Value(bool b) : kind_(Kind::Bool) { s_.b = b; }
    Value(int i) : kind_(Kind::Int) { s_.i = i; }
    Value(long i) : kind_(Kind::Int) { s_.i = i; }
    Value(long long i) : kind_(Kind::Int) { s_.i = i; }
    Value(unsigned int i) : kind_(Kind::Int) { s_.i = i; }
    Value(unsigned long i) : kind_(Kind::Int) { s_.i = static_cast<Int>(i); }
    Value(unsigned long long i) : kind_(Kind::Int) { s_.i = static_cast<Int>(i); }
    Value(Int i) : kind_(Kind::Int) { s_.i = i; }
    Value(double f) : kind_(Kind::Float) { s_.f = f; }
    Value(std::string s);
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(const char* s) : Value(std::string(s)) {}

    static Value none();
    static Value undefined() { return Value(); }
    // An undefined value that remembers why it is undefined, for messages
    // such as "'input' is undefined".
    static Value undefined_because(std::string hint);
    static Value safe_string(std::string s);
    static Value list(std::vector<Value> items);
    static Value named_tuple(std::vector<Value> items, std::shared_ptr<const std::vector<std::string>> names);
    // Keys must be distinct; the caller keeps that invariant.
    static Value map(std::vector<std::pair<Value, Value>> items);
    static Value object(std::shared_ptr<Object> obj);

    // JSON to value: object members are ordered by key (ascending bytes),
    // as everywhere else in the system. Fails only for JSON nested deeper
    // than the engine's limit.
    static Result<Value, Error> from_json(const Json& json);

    Kind kind() const { return kind_; }
    bool is_undefined() const { return kind_ == Kind::Undefined; }
    bool is_none() const { return kind_ == Kind::None; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_int() const { return kind_ == Kind::Int; }
    bool is_float() const { return kind_ == Kind::Float; }
    bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::Float; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_list() const { return kind_ == Kind::List; }
    bool is_map() const { return kind_ == Kind::Map; }
    bool is_object() const { return kind_ == Kind::Object; }
    bool is_safe() const { return safe_; }

    bool as_bool() const { return s_.b; }
    Int as_int() const { return s_.i; }
    double as_float() const { return s_.f; }
    // A number as a double (booleans count as 0 and 1).
    double to_double() const;
    const std::string& as_string() const;
    const ListData& as_list() const;
    const MapData& as_map() const;
    Object& as_object() const;
    std::shared_ptr<Object> object_ptr() const;
    const std::string& undefined_hint() const;  // empty when none was given
    // Identity of the shared payload (for `sameas`).
    const void* payload() const { return p_.get(); }

    bool truthy() const;
    // Nesting depth: 0 for scalars, 1 + the deepest item for containers.
    std::uint32_t depth() const;
    bool has_object() const;

    // The display text (what `{{ value }}` prints): texts unchanged,
    // undefined "", none "none", booleans "true"/"false", integers in
    // decimal, floats in shortest round-trip form with ".0" when integral,
    // sequences and maps in JSON syntax with ", " and ": ".
    std::string to_display() const;
    void append_display(std::string& out) const;

    // Value to JSON: none and undefined give null, maps objects in map order.
    // Empty for values without a JSON form (macros, functions, other objects).
    std::optional<Json> to_json() const;

    // Python-like kind name used in messages ("str", "int", "list", "dict", ...).
    std::string_view type_name() const;

private:
    Kind kind_ = Kind::Undefined;
    bool safe_ = false;
    union Scalar {
        bool b;
        Int i;
        double f;
    } s_{};
    std::shared_ptr<void> p_;
};

// Loose equality as the template language defines it: 1 == 1.0 == true,
// sequences item by item, maps regardless of order.
bool values_equal(const Value& a, const Value& b);

}  // namespace corvane::jinja
