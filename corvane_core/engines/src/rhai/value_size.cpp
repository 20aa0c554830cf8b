// The value-size limit: measuring values and the errors past the limit.
#include <unordered_set>

#include "interp.hpp"

namespace corvane::rhai {

using script::FnPtr;
using script::HostObject;
using script::Shared;
using script::SharedCell;

namespace {

// Strings and blobs are counted where they sit; containers wait on a list,
// so a value nested a million levels deep needs no stack.
class Measure {
public:
    // `stop` is a budget: a total up to it is exact, while a larger one only says that the limit
    // was passed, because the walk ends early.
    explicit Measure(std::size_t stop) : stop_(stop) {}

    std::size_t run(const Value& root) {
        visit(root);
        while (!todo_.empty() && total_ <= stop_) {
            // The list holds pointers into the measured value, which must therefore stay unchanged
            // during the run.
            const Value* v = todo_.back();
            todo_.pop_back();
            visit(*v);
        }
        return total_;
    }

private:
    // Numbers and other small values add nothing here, since the container holding them has
    // already paid for their slot.
    void leaf_or_later(const Value& v) {
        if (auto* s = v.as<std::string>()) total_ += s->size();
        else if (auto* b = v.as<Value::Blob>()) total_ += b->size();
        else if (v.is<Value::Array>() || v.is<Value::Map>() || v.is<FnPtr>() || v.is<Shared>()) todo_.push_back(&v);
    }
    void visit(const Value& v) {
        if (auto* a = v.as<Value::Array>()) {
            // Slots are charged before the walk, so a very long array passes the limit at its
            // first element. Two strings of 2 and 1 bytes cost two slots plus 3.
            total_ += a->size() * kSlotBytes;
            for (const auto& e : *a) {
                leaf_or_later(e);
                if (total_ > stop_) return;
            }
        } else if (auto* m = v.as<Value::Map>()) {
            for (const auto& [k, e] : *m) {
                total_ += kEntryBytes + k.size();
                leaf_or_later(e);
                if (total_ > stop_) return;
            }
        } else if (auto* f = v.as<FnPtr>()) {
            total_ += f->name.size() + f->curried.size() * kSlotBytes;
            for (const auto& e : f->curried) leaf_or_later(e);
        } else if (auto* sh = v.as<Shared>()) {
            // a closure kept in the variable it captured reaches its cell again
            if (sh->cell && seen_.insert(sh->cell.get()).second) leaf_or_later(sh->cell->value);
        } else if (auto* h = v.as<HostObject>()) {
            total_ += h->type_name.size();
        } else {
            // Only the root gets here, as a string, a blob or a small value that counts as 0; the
            // list never holds those.
            leaf_or_later(v);
        }
    }

    std::size_t stop_;
    std::size_t total_ = 0;
    std::vector<const Value*> todo_;
    std::unordered_set<const SharedCell*> seen_;
};

// Whatever is not a string, blob or map is reported as an array, function pointers included.
ArgKind container_kind(const Value& v) {
    const Value& f = flatten_shared(v);
    if (f.is<std::string>()) return ArgKind::String;
    if (f.is<Value::Blob>()) return ArgKind::Blob;
    if (f.is<Value::Map>()) return ArgKind::Map;
    return ArgKind::Array;
}

}  // namespace

std::size_t value_bytes(const Value& v, std::size_t stop) { return Measure(stop).run(v); }

void raise_too_large(ArgKind kind, Position pos) {
    // The cases have no break and rely on raise not returning.
    switch (kind) {
        case ArgKind::String: raise(ErrorKind::DataTooLarge, "Length of string too large", pos);
        case ArgKind::Map: raise(ErrorKind::DataTooLarge, "Size of object map too large", pos);
        case ArgKind::Blob: raise(ErrorKind::DataTooLarge, "Size of blob too large", pos);
        default: raise(ErrorKind::DataTooLarge, "Size of array too large", pos);
    }
}

void raise_too_large(const Value& v, Position pos) { raise_too_large(container_kind(v), pos); }

void CallState::check_new_slow(const Value& v, Position pos) {
    // The limit doubles as the stopping point, because only whether it was passed matters.
    if (value_bytes(v, max_value) > max_value) raise_too_large(v, pos);
}

void CallState::measure_variables(Position pos) {
    // Reset before measuring, so it is zero even when a variable raises. Each variable is held to
    // the limit by itself; their sum is not checked.
    grown = 0;
    for (std::size_t i = 0; i < scope.size(); ++i)
        if (value_bytes(scope[i].value, max_value) > max_value) raise_too_large(scope[i].value, pos);
    // `this` of a method called on a constant is a copy outside the scope
    if (this_ptr && value_bytes(*this_ptr, max_value) > max_value) raise_too_large(*this_ptr, pos);
}

}  // namespace corvane::rhai
