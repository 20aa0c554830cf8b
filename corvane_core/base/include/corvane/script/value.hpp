#pragma once
// The value of the embedded Rhai script engine, as the host sees it: unit,
// boolean, 64-bit integer and float, character, string, array, blob (bytes),
// object map (string keys in ascending byte order), function pointer (with
// curried arguments), timestamp, integer range, shared cell (a variable
// captured by a closure), and values of host types: host integers of 8 to 128
// bits of either signedness, and opaque host objects.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/util/wide_int.hpp"

namespace corvane::script {

class Value;
struct SharedCell;

struct Unit {
    friend bool operator==(const Unit&, const Unit&) = default;
};

// A reference to a script function by name, with arguments bound in front
// by `curry` (closures bind their captured variables this way). Two function
// pointers are equal when they name the same function.
struct FnPtr {
    std::string name;
    std::vector<Value> curried;
    friend bool operator==(const FnPtr& a, const FnPtr& b) { return a.name == b.name; }
};

// An integer range: `start..end` or `start..=end`.
struct Range {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool inclusive = false;
    friend bool operator==(const Range&, const Range&) = default;
};

// A value shared by reference between a closure and the scope it captured
// from; copies keep pointing at the same cell.
struct Shared {
    std::shared_ptr<SharedCell> cell;
    friend bool operator==(const Shared& a, const Shared& b) { return a.cell == b.cell; }
};

// A point on the engine's monotonic clock.
struct Timestamp {
    std::chrono::steady_clock::time_point at;
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// An integer of a host type (u8 ... u128, i8 ... i128), kept with its width.
struct HostInt {
    std::uint8_t bits = 64;
    bool is_signed = false;
    util::WideInt value;

    static HostInt u8(std::uint8_t v) { return {8, false, util::WideInt::from_unsigned(v)}; }
    static HostInt u16(std::uint16_t v) { return {16, false, util::WideInt::from_unsigned(v)}; }
    static HostInt u32(std::uint32_t v) { return {32, false, util::WideInt::from_unsigned(v)}; }
    static HostInt u64(std::uint64_t v) { return {64, false, util::WideInt::from_unsigned(v)}; }
    static HostInt i8(std::int8_t v) { return {8, true, util::WideInt::from_signed(v)}; }
    static HostInt i16(std::int16_t v) { return {16, true, util::WideInt::from_signed(v)}; }
    static HostInt i32(std::int32_t v) { return {32, true, util::WideInt::from_signed(v)}; }
    static HostInt i64(std::int64_t v) { return {64, true, util::WideInt::from_signed(v)}; }

    // "u32", "i64", ...
    std::string type_name() const;
    friend bool operator==(const HostInt&, const HostInt&) = default;
};

// Any other value of a host type; only its type name is visible to readers.
struct HostObject {
    std::string type_name;
    std::shared_ptr<const void> data;
    friend bool operator==(const HostObject& a, const HostObject& b) { return a.data == b.data && a.type_name == b.type_name; }
};

// While one lives on a thread, the nested values that thread copies or
// releases are counted into `counter`, one per array, map, function pointer
// and shared cell: a script call adds that work to its operation count, so
// that its limit also ends work which grows with the size of its values
// (copying a value nested n levels deep costs n, not one step). Scopes nest;
// the innermost one counts.
class WorkCounter {
public:
    explicit WorkCounter(std::uint64_t& counter) noexcept;
    ~WorkCounter();
    WorkCounter(const WorkCounter&) = delete;
    WorkCounter& operator=(const WorkCounter&) = delete;

private:
    std::uint64_t* previous_;
};

class Value {
public:
    using Array = std::vector<Value>;
    using Blob = std::vector<std::uint8_t>;
    using Map = std::map<std::string, Value>;  // keys in ascending byte order
    using Variant = std::variant<Unit, bool, std::int64_t, double, char32_t, std::string, Array, Blob, Map, FnPtr,
                                 Timestamp, HostInt, HostObject, Range, Shared>;

    Value() = default;
    // Copying a container checks the remaining stack first and throws
    // std::length_error when the value is nested too deeply to copy; it
    // counts as work (WorkCounter).
    Value(const Value& o) : v_((guard_copy(o), o.v_)) {}
    Value(Value&&) noexcept = default;
    // A copy made first, then moved in: the same checks as copying, and `o`
    // may be part of this value.
    Value& operator=(const Value& o) {
        Value copy(o);
        return *this = std::move(copy);
    }
    Value& operator=(Value&&) noexcept = default;
    // Nested arrays and maps are released without recursion, so a value
    // nested a million levels deep does not exhaust the stack.
    ~Value() {
        if (v_.index() == kArrayIndex || v_.index() == kMapIndex || v_.index() == kSharedIndex ||
            v_.index() == kFnIndex)
            release_nested();
    }
    Value(Unit) {}
    Value(bool b) : v_(b) {}
    Value(std::int64_t i) : v_(i) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(char32_t c) : v_(c) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Blob b) : v_(std::move(b)) {}
    Value(Map m) : v_(std::move(m)) {}
    Value(FnPtr f) : v_(std::move(f)) {}
    Value(Timestamp t) : v_(t) {}
    Value(HostInt h) : v_(h) {}
    Value(HostObject o) : v_(std::move(o)) {}
    Value(Range r) : v_(r) {}
    Value(Shared s) : v_(std::move(s)) {}

    const Variant& get() const { return v_; }
    Variant& get() { return v_; }

    template <class T>
    bool is() const { return std::holds_alternative<T>(v_); }
    template <class T>
    const T* as() const { return std::get_if<T>(&v_); }
    template <class T>
    T* as() { return std::get_if<T>(&v_); }

    // The engine's name of the value's type: "()", "bool", "i64", "f64", "char",
    // "string", "array", "blob", "map", "Fn", "timestamp", "range", "range=",
    // or the host type's name; a shared cell answers for its content.
    std::string type_name() const;

    friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

private:
    static constexpr std::size_t kArrayIndex = 6;
    static constexpr std::size_t kMapIndex = 8;
    static constexpr std::size_t kFnIndex = 9;
    static constexpr std::size_t kSharedIndex = 14;
    void release_nested() noexcept;
    static void guard_copy(const Value& o) {
        auto i = o.v_.index();
        if (i == kArrayIndex || i == kMapIndex || i == kSharedIndex || i == kFnIndex) enter_nested_copy();
    }
    // Checks the stack and counts the copy.
    static void enter_nested_copy();

    Variant v_;
};

struct SharedCell {
    Value value;
};

}  // namespace corvane::script
