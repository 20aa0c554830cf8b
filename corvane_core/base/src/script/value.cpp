/*
 * Names the types of script values and keeps deeply nested ones from exhausting the stack. Copying
 * is guarded by a check of the stack address that throws, while release takes nested values apart
 * over a heap-allocated list instead of recursing. Both add to a per-thread work counter when a
 * WorkCounter is in place.
 */
#include "corvane/script/value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "corvane/platform/stack_guard.hpp"

namespace corvane::script {

std::string HostInt::type_name() const { return fmt::format("{}{}", is_signed ? 'i' : 'u', bits); }

std::string Value::type_name() const {
    struct Namer {
        std::string operator()(const Unit&) const { return "()"; }
        std::string operator()(bool) const { return "bool"; }
        std::string operator()(std::int64_t) const { return "i64"; }
        std::string operator()(double) const { return "f64"; }
        std::string operator()(char32_t) const { return "char"; }
        std::string operator()(const std::string&) const { return "string"; }
        std::string operator()(const Array&) const { return "array"; }
        std::string operator()(const Blob&) const { return "blob"; }
        std::string operator()(const Map&) const { return "map"; }
        std::string operator()(const FnPtr&) const { return "Fn"; }
        std::string operator()(const Timestamp&) const { return "timestamp"; }
        std::string operator()(const HostInt& h) const { return h.type_name(); }
        std::string operator()(const HostObject& o) const { return o.type_name; }
        std::string operator()(const Range& r) const { return r.inclusive ? "range=" : "range"; }
        // A shared value goes by the type of what its cell holds; an empty cell counts as unit.
        std::string operator()(const Shared& s) const { return s.cell ? s.cell->value.type_name() : "()"; }
    };
    return std::visit(Namer{}, v_);
}

namespace {

thread_local std::uint64_t* work_counter = nullptr;

// Goes by type alone, so an empty array counts here though it does not in holds_nested.
bool is_nested(const Value& v) {
    return v.is<Value::Array>() || v.is<Value::Map>() || v.is<Shared>() || v.is<FnPtr>();
}

// Moves the children of `v` that hold further values into `out`.
void take_children(Value& v, std::vector<Value>& out) {
    auto& var = v.get();
    if (auto* a = std::get_if<Value::Array>(&var)) {
        for (auto& e : *a) out.push_back(std::move(e));
        a->clear();
    } else if (auto* m = std::get_if<Value::Map>(&var)) {
        for (auto& [k, e] : *m) out.push_back(std::move(e));
        m->clear();
    } else if (auto* s = std::get_if<Shared>(&var)) {
        // Only a sole owner may empty the cell; other holders would otherwise see a moved-from
        // value.
        if (s->cell && s->cell.use_count() == 1) out.push_back(std::move(s->cell->value));
    } else if (auto* f = std::get_if<FnPtr>(&var)) {
        for (auto& e : f->curried) out.push_back(std::move(e));
        f->curried.clear();
    }
}

// True when take_children would get something out of `v`. The two must keep the same conditions,
// or release_nested would misjudge what is deep.
bool holds_nested(const Value& v) {
    const auto& var = v.get();
    if (auto* a = std::get_if<Value::Array>(&var)) return !a->empty();
    if (auto* m = std::get_if<Value::Map>(&var)) return !m->empty();
    if (auto* s = std::get_if<Shared>(&var)) return s->cell && s->cell.use_count() == 1;
    if (auto* f = std::get_if<FnPtr>(&var)) return !f->curried.empty();
    return false;
}

}  // namespace

// Counters nest: each one restores its predecessor when destroyed, so they have to end in reverse
// order on the thread that made them.
WorkCounter::WorkCounter(std::uint64_t& counter) noexcept : previous_(work_counter) { work_counter = &counter; }

WorkCounter::~WorkCounter() { work_counter = previous_; }

void Value::enter_nested_copy() {
    // The lowest usable stack address of this thread, with room to spare.
    thread_local const std::uintptr_t limit = [] {
        const platform::StackBounds b = platform::this_thread_stack();
        // A limit of 0 turns the check off, as no frame address lies below it.
        if (b.size == 0) return std::uintptr_t{0};
        // Keeps back a quarter of the stack, at most 192 KiB: 64 KiB of a 256 KiB stack, 192 KiB
        // of an 8 MiB one.
        return b.lowest + std::min<std::size_t>(b.size / 4, 192 * 1024);
    }();
    if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < limit)
        throw std::length_error("value nested too deeply to copy");
    if (work_counter) ++*work_counter;
}

void Value::release_nested() noexcept {
    // Flat containers are released the ordinary way.
    bool deep = false;
    // An array of numbers is flat. An array holding a non-empty array is deep, and the search
    // stops at the first such element.
    if (auto* a = std::get_if<Array>(&v_)) {
        for (const auto& e : *a)
            if (holds_nested(e)) { deep = true; break; }
    } else if (auto* m = std::get_if<Map>(&v_)) {
        for (const auto& [k, e] : *m)
            if (holds_nested(e)) { deep = true; break; }
    } else {
        deep = holds_nested(*this);
    }
    if (!deep) return;
    // One pass over an explicit list: each nested value is taken apart once.
    std::uint64_t released = 0;
    try {
        std::vector<Value> work;
        take_children(*this, work);
        while (!work.empty()) {
            // By the end of each round the children of `v` have moved to the list, so destroying
            // `v` does not descend into them. For [[1], [2, 3]] the two inner arrays are counted;
            // the outer one, being *this, is not.
            Value v = std::move(work.back());
            work.pop_back();
            if (is_nested(v)) ++released;
            take_children(v, work);
        }
    } catch (...) {
        // Out of memory while unwinding: fall back to ordinary release.
    }
    if (work_counter) *work_counter += released;
}

}  // namespace corvane::script
