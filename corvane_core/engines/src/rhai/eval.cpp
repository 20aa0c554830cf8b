// Evaluation of statements and expressions.
#include <cmath>

#include "bits.hpp"
#include "interp.hpp"
#include "lexer.hpp"
#include "native_helpers.hpp"

namespace corvane::rhai {

using script::FnPtr;
using script::Range;
using script::Shared;
using script::SharedCell;
using script::Unit;

namespace {

// Maps a script index to a position from 0 to len - 1, counting negative ones from the end: with
// length 3, -1 becomes 2, while -4 becomes -1 and raises. An empty container rejects every index.
// The error quotes the index as the script gave it.
std::int64_t normalize_index(std::int64_t i, std::size_t len, Position pos) {
    std::int64_t n = static_cast<std::int64_t>(len);
    std::int64_t j = i < 0 ? i + n : i;
    if (j < 0 || j >= n)
        raise(ErrorKind::IndexOutOfBounds,
              "Index out of bounds: " + std::to_string(i) + " (length " + std::to_string(len) + ")", pos);
    return j;
}

// Byte offset of the char at char index `ci` of `s`, or npos.
std::size_t char_offset(const std::string& s, std::size_t ci) {
    std::size_t count = 0;
    for (std::size_t b = 0; b < s.size(); ++b) {
        // Bytes of the form 10xxxxxx continue a char, so they aren't counted. In "aéb" (61 C3 A9
        // 62) char 2 is found at byte 3.
        if ((static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) continue;
        if (count == ci) return b;
        ++count;
    }
    return std::string::npos;
}

std::size_t char_count(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Reads the char whose lead byte is at `b`, which must lie inside the string. The lead byte gives
// the length and the top bits, and each further byte adds six: C3 A9 yields 3, then 3 << 6 | 0x29
// = 0xE9. The test against the size keeps a cut-off sequence from reading past the end.
char32_t decode_at(const std::string& s, std::size_t b) {
    auto c = static_cast<unsigned char>(s[b]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && b + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[b + k]) & 0x3F);
    return v;
}

// Reads one element as a copy. A shared cell around the index is looked through here, but callers
// flatten `base` themselves before the call.
Value index_get(const Value& base, const Value& idx0, Position pos) {
    const Value& idx = flatten_shared(idx0);
    if (auto* a = base.as<Value::Array>()) {
        auto* i = idx.as<std::int64_t>();
        if (!i) raise_type("i64", idx, pos);
        return (*a)[normalize_index(*i, a->size(), pos)];
    }
    if (auto* m = base.as<Value::Map>()) {
        std::string key;
        if (auto* s = idx.as<std::string>()) key = *s;
        else if (idx.is<char32_t>()) key = to_display(idx);
        else raise_type("string", idx, pos);
        auto it = m->find(key);
        // A missing key gives unit, unlike an array index out of range, which raises.
        return it == m->end() ? Value() : it->second;
    }
    if (auto* s = base.as<std::string>()) {
        auto* i = idx.as<std::int64_t>();
        if (!i) raise_type("i64", idx, pos);
        // String indices count chars, not bytes, so the string is walked once to count them and
        // again to find the offset.
        auto j = normalize_index(*i, char_count(*s), pos);
        return Value(decode_at(*s, char_offset(*s, static_cast<std::size_t>(j))));
    }
    if (auto* b = base.as<Value::Blob>()) {
        auto* i = idx.as<std::int64_t>();
        if (!i) raise_type("i64", idx, pos);
        return Value(static_cast<std::int64_t>((*b)[normalize_index(*i, b->size(), pos)]));
    }
    // An integer is indexed by its bits: a single index gives one bit, a range gives the field it
    // covers.
    if (auto* x = base.as<std::int64_t>()) {
        if (auto* i = idx.as<std::int64_t>()) return Value(get_bit(*x, bit_position(*i, pos)));
        if (auto* r = idx.as<Range>()) return Value(get_bits(*x, bit_field(*r, pos)));
        raise_type("i64 or range", idx, pos);
    }
    raise(ErrorKind::TypeMismatch, "Type mismatch: expected array, map, string, blob or i64, found " + base.type_name(), pos);
}

}  // namespace

// Copies the limits out of the engine and reads the stack limit of the constructing thread, so the
// state must run on the thread that built it.
CallState::CallState(const Engine& e, const void* t)
    : engine(e),
      impl(e.impl()),
      tag(t),
      max_ops(e.impl().max_operations),
      max_value(e.impl().max_value_bytes),
      stack_limit(platform::stack_limit_for_this_thread()) {}

namespace {

// Kept out of line so that building the message adds nothing to the stack frame of the recursive
// functions that call it.
[[noreturn, gnu::noinline, gnu::cold]] void raise_var_not_found(const std::string& name, Position pos) {
    raise(ErrorKind::VariableNotFound, "Variable not found: " + name, pos);
}

}  // namespace

// The hot dispatch stays small: every recursive step passes through here, so
// its stack frame bounds how deep scripts can nest.
Value CallState::eval(const Node& n) {
    check_stack(n.pos);
    tick(n.pos);
    switch (n.kind) {
        case NK::Lit: return n.lit;
        case NK::Var: {
            // The value is copied as stored, so the result may still be a shared cell; callers
            // flatten it before they look at its type.
            if (Var* v = lookup(n)) return v->value;
            raise_var_not_found(n.name, n.pos);
        }
        case NK::Binary: return eval_binary(n);
        case NK::Index: return eval_index(n);
        case NK::Prop: return eval_prop(n);
        case NK::Call: return eval_call(n);
        case NK::Method: return eval_method(n);
        default: return eval_other(n);
    }
}

namespace {

bool is_leaf(const Node& n) { return n.kind == NK::Var || n.kind == NK::Lit; }

}  // namespace

// Gives a variable or literal in place, or null when `n` is anything else and must go through
// `eval`. It ticks once, as `eval` would, so the shortcut counts the same. The pointer refers to
// the scope, a shared cell or the syntax tree, so it must be used before script code runs that
// could change them.
const Value* CallState::leaf(const Node& n) {
    if (n.kind == NK::Lit) {
        tick(n.pos);
        return &n.lit;
    }
    if (n.kind == NK::Var) {
        tick(n.pos);
        if (Var* v = lookup(n)) return &flatten_shared(v->value);
        raise_var_not_found(n.name, n.pos);
    }
    return nullptr;
}

// Variables and literals are read in place instead of copied; the left one
// only when the right one is a leaf too, so nothing runs between the read
// and the use.
Value CallState::eval_binary(const Node& n) {
    const Node& l = *n.kids[0];
    const Node& r = *n.kids[1];
    // `+` is the one operator whose result can outgrow its operands
    auto built = [&](Value v) {
        if (n.op == Op::Add) check_new(v, n.pos);
        return v;
    };
    if (is_leaf(l) && is_leaf(r)) {
        const Value& a = *leaf(l);
        const Value& b = *leaf(r);
        return built(binary_op(n.op, a, b, n.pos));
    }
    Value a = eval(l);
    // A leaf on the right runs no script code, so it can be read in place once the left side is
    // finished.
    if (const Value* b = leaf(r)) return built(binary_op(n.op, flatten_shared(a), *b, n.pos));
    Value b = eval(r);
    return built(binary_op(n.op, flatten_shared(a), flatten_shared(b), n.pos));
}

// Tests a condition, and for two integer leaves does so without building a Value for the result.
// `i < 10` ticks three times here, once for the comparison and once per operand, just as it would
// through `eval`.
bool CallState::eval_cond(const Node& n, Position pos) {
    if (n.kind == NK::Binary && is_leaf(*n.kids[0]) && is_leaf(*n.kids[1])) {
        tick(n.pos);
        const Value& a = *leaf(*n.kids[0]);
        const Value& b = *leaf(*n.kids[1]);
        auto* x = a.as<std::int64_t>();
        auto* y = b.as<std::int64_t>();
        bool out;
        // A false return means the operator is no integer comparison; `out` is then not usable and
        // the general path decides.
        if (x && y && int_compare(n.op, *x, *y, out)) return out;
        return truthy(binary_op(n.op, a, b, n.pos), pos);
    }
    return truthy(eval(n), pos);
}

// Handles the remaining expressions apart from `eval`, whose frame would otherwise have to hold
// all these locals at each level of nesting.
Value CallState::eval_other(const Node& n) {
    switch (n.kind) {
        case NK::This:
            if (!this_ptr) raise_var_not_found("this", n.pos);
            return *this_ptr;
        case NK::ArrayLit: {
            Value::Array a;
            a.reserve(n.kids.size());
            for (const auto& k : n.kids) a.push_back(eval(*k));
            Value out(std::move(a));
            check_new(out, n.pos);
            return out;
        }
        case NK::MapLit: {
            Value::Map m;
            // `keys[i]` names the value in `kids[i]`. A repeated key keeps its last value.
            for (std::size_t i = 0; i < n.kids.size(); ++i) m.insert_or_assign(n.keys[i], eval(*n.kids[i]));
            Value out(std::move(m));
            check_new(out, n.pos);
            return out;
        }
        case NK::Unary: {
            Value a = eval(*n.kids[0]);
            return unary_op(n.op, flatten_shared(a), n.pos);
        }
        case NK::And: {
            if (!truthy(eval(*n.kids[0]), n.pos)) return Value(false);
            // The result is a bool, not the operand itself, and the right side runs only after a
            // true left side.
            return Value(truthy(eval(*n.kids[1]), n.pos));
        }
        case NK::Or: {
            if (truthy(eval(*n.kids[0]), n.pos)) return Value(true);
            return Value(truthy(eval(*n.kids[1]), n.pos));
        }
        case NK::Coalesce: {
            Value a = eval(*n.kids[0]);
            // Only unit brings in the right side; false, 0 and an empty string are kept as they
            // are.
            if (flatten_shared(a).is<Unit>()) return eval(*n.kids[1]);
            return a;
        }
        case NK::NsCall: return eval_ns_call(n);
        case NK::NsVar: {
            if (n.keys[0] == "global") {
                // Searched from the newest entry back, so a later constant hides an earlier one of
                // the same name.
                for (auto it = globals.rbegin(); it != globals.rend(); ++it)
                    if (it->first == n.name) return it->second;
                raise_var_not_found("global::" + n.name, n.pos);
            }
            for (auto it = imports.rbegin(); it != imports.rend(); ++it) {
                if (it->first != n.keys[0]) continue;
                auto c = it->second->constants.find(n.name);
                if (c != it->second->constants.end()) return c->second;
                // Only the newest import under this alias is searched; an older one stays hidden
                // even if it has the constant.
                break;
            }
            raise_var_not_found(n.keys[0] + "::" + n.name, n.pos);
        }
        case NK::Closure: return eval_closure(n);
        case NK::Template: return eval_template(n);
        case NK::While:
        case NK::Loop:
        case NK::DoWhile:
        case NK::For: {
            Value out;
            Flow f = n.kind == NK::For ? exec_for(n, out) : exec_loop(n, out);
            // `eval` can return only a value, so a `return` leaving the loop travels as an
            // exception until an enclosing loop or `run_top` turns it back into a Flow. Its value
            // waits in `ret` meanwhile.
            if (f != Flow::Normal) throw FlowSignal{f};
            return out;
        }
        case NK::Block:
        case NK::If:
        case NK::Switch: {
            Value out;
            Flow f = n.kind == NK::Block ? exec_block(n, out) : n.kind == NK::If ? exec_if(n, out) : exec_switch(n, out);
            // A `break` or `continue` can surface here as well, as in `let x = if c { break } else
            // { 1 };` inside a loop. The loop that catches it must cut the scope back, because the
            // throw skips the `truncate` calls in between.
            if (f != Flow::Normal) throw FlowSignal{f};
            return out;
        }
        default: raise(ErrorKind::Other, "Unexpected statement in an expression", n.pos);
    }
}

Value CallState::eval_template(const Node& n) {
    std::string out;
    for (const auto& k : n.kids) {
        if (k->kind == NK::Lit) {
            if (auto* s = k->lit.as<std::string>()) {
                out += *s;
                continue;
            }
        }
        out += to_display(eval(*k));
        // Tested after each evaluated piece, so a template of many large values stops before all
        // are joined. A `max_value` of 0 means no limit.
        if (max_value != 0 && out.size() > max_value) raise_too_large(ArgKind::String, n.pos);
    }
    return Value(std::move(out));
}

// Builds a function pointer that carries the captured variables as curried arguments. Each
// captured variable is itself turned into a shared cell, so the closure and the enclosing scope
// work on the same value, and a change on one side shows on the other.
Value CallState::eval_closure(const Node& n) {
    FnPtr f;
    f.name = n.fn->name;
    for (const auto& name : n.keys) {
        Var* v = find_var(name);
        if (!v) raise(ErrorKind::VariableNotFound, "Variable not found: " + name, n.pos);
        // A variable captured before already is a cell and is reused, so two closures over `x`
        // share one value instead of nesting cells.
        if (!v->value.is<Shared>()) {
            Value tmp = std::move(v->value);
            auto cell = std::make_shared<SharedCell>(SharedCell{std::move(tmp)});
            cells.push_back(cell);
            v->value = Value(Shared{std::move(cell)});
        }
        f.curried.push_back(v->value);
    }
    return Value(std::move(f));
}

Value CallState::eval_index(const Node& n) {
    // `base` keeps alive what `b` refers to while the index expression runs.
    Value base = eval(*n.kids[0]);
    const Value& b = flatten_shared(base);
    // With the flag set, a unit base gives unit and the index expression doesn't run.
    if (n.flag && b.is<Unit>()) return Value();
    Value idx = eval(*n.kids[1]);
    return index_get(b, idx, n.pos);
}

namespace {

// Lists the functions that can be read as a property, without parentheses. `eval_prop` and
// `lvalue` look for a native only under these names and raise for others.
bool is_property_fn(std::string_view name) {
    static constexpr std::string_view names[] = {"len", "is_empty", "start", "end", "elapsed", "is_inclusive",
                                                 "is_exclusive", "bytes", "is_anonymous", "name"};
    for (auto n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

Value CallState::eval_prop(const Node& n) {
    Value base = eval(*n.kids[0]);
    Value& b = flatten_shared(base);
    if (n.flag && b.is<Unit>()) return Value();
    if (auto* m = b.as<Value::Map>()) {
        auto it = m->find(n.name);
        // A stored entry wins over the built-in property: a map with a key `len` gives that entry,
        // and only without it is the native `len` tried. Other missing keys give unit.
        if (it != m->end()) return it->second;
        if (n.name != "len" && n.name != "is_empty") return Value();
    }
    if (is_property_fn(n.name)) {
        Value* args[1] = {&b};
        if (const NativeEntry* e = find_native(n.name, args)) return call_native(*e, args, n.pos);
    }
    raise(ErrorKind::PropertyNotFound, "Property not found: " + n.name + " (" + b.type_name() + ")", n.pos);
}

// Finds the storage a target refers to by recursing to the root and then stepping back out through
// the containers. The result points into the variable where possible; a value without storage goes
// in `temp`, which the caller must keep alive as long as the pointer. `write` makes constants
// raise and missing map keys appear. `is_const` is set only when the root is a variable, so
// callers initialise it. Nothing may resize the containers while the pointer is in use.
Value* CallState::lvalue(const Node& n, bool write, bool& is_const, Value& temp) {
    switch (n.kind) {
        case NK::Var: {
            Var* v = lookup(n);
            if (!v) raise(ErrorKind::VariableNotFound, "Variable not found: " + n.name, n.pos);
            is_const = v->is_const;
            if (write && is_const) raise(ErrorKind::ConstantModified, "Cannot modify constant: " + n.name, n.pos);
            return &flatten_shared(v->value);
        }
        case NK::This:
            if (!this_ptr) raise(ErrorKind::VariableNotFound, "Variable not found: this", n.pos);
            return &flatten_shared(*this_ptr);
        case NK::Index: {
            // The index runs before the base is resolved, since script code in it could resize the
            // container and leave `base` dangling. For `a[i][j]` this means that `j` is evaluated
            // before `i`.
            Value idx0 = eval(*n.kids[1]);
            const Value& idx = flatten_shared(idx0);
            Value* base = lvalue(*n.kids[0], write, is_const, temp);
            if (n.flag && base->is<Unit>()) {
                temp = Value();
                return &temp;
            }
            if (auto* a = base->as<Value::Array>()) {
                auto* i = idx.as<std::int64_t>();
                if (!i) raise_type("i64", idx, n.pos);
                return &flatten_shared((*a)[normalize_index(*i, a->size(), n.pos)]);
            }
            if (auto* m = base->as<Value::Map>()) {
                std::string key;
                if (auto* s = idx.as<std::string>()) key = *s;
                else if (idx.is<char32_t>()) key = to_display(idx);
                else raise_type("string", idx, n.pos);
                // Writing creates a missing entry for the caller to fill. Reading must not change
                // the map, so a miss below is answered from `temp`.
                if (write) return &flatten_shared((*m)[key]);
                auto it = m->find(key);
                if (it == m->end()) {
                    temp = Value();
                    return &temp;
                }
                return &flatten_shared(it->second);
            }
            // Chars, bytes and bits have no Value of their own to point at, so this is a copy and
            // changes to it don't reach the container. `base` may itself be `temp`; `index_get`
            // has finished before `temp` is replaced.
            temp = index_get(*base, idx, n.pos);
            return &temp;
        }
        case NK::Prop: {
            Value* base = lvalue(*n.kids[0], write, is_const, temp);
            if (n.flag && base->is<Unit>()) {
                // With `write` set, a plain assignment then lands in `temp`, so `a?.b = 1` on a
                // unit `a` changes nothing.
                temp = Value();
                return &temp;
            }
            if (auto* m = base->as<Value::Map>()) {
                if (write) return &flatten_shared((*m)[n.name]);
                auto it = m->find(n.name);
                if (it != m->end()) return &flatten_shared(it->second);
            }
            if (write)
                raise(ErrorKind::PropertyNotFound, "Property not found: " + n.name + " (" + base->type_name() + ")",
                      n.pos);
            // The native gets a pointer to a copy, so it can't alter the value behind `base`.
            Value copy = *base;
            Value* args[1] = {&copy};
            if (copy.is<Value::Map>()) {
                if (n.name != "len" && n.name != "is_empty") {
                    temp = Value();
                    return &temp;
                }
            }
            if (is_property_fn(n.name)) {
                if (const NativeEntry* e = find_native(n.name, args)) {
                    temp = call_native(*e, args, n.pos);
                    return &temp;
                }
            }
            raise(ErrorKind::PropertyNotFound, "Property not found: " + n.name + " (" + base->type_name() + ")", n.pos);
        }
        default:
            // A call result, for example, has no place of its own. If it is a shared cell, the
            // pointer goes to the cell's contents, and writes do reach them.
            temp = eval(n);
            return &flatten_shared(temp);
    }
}

// Runs `=` and the compound forms along three paths: a plain variable, an indexed target, and
// other targets through `lvalue`. In each the right side is evaluated before the storage is
// located, because that evaluation may add variables or resize containers and leave an earlier
// pointer dangling.
void CallState::exec_assign(const Node& n) {
    const Node& target0 = *n.kids[0];
    if (target0.kind == NK::Var) {
        // a plain variable: integers are updated in place
        Value rhs_temp;
        const Value* rhs = leaf(*n.kids[1]);
        if (!rhs) {
            rhs_temp = eval(*n.kids[1]);
            rhs = &flatten_shared(rhs_temp);
        }
        Var* v = lookup(target0);
        if (!v) raise(ErrorKind::VariableNotFound, "Variable not found: " + target0.name, target0.pos);
        if (v->is_const) raise(ErrorKind::ConstantModified, "Cannot modify constant: " + target0.name, target0.pos);
        // Going through the flattened value writes into the cell of a captured variable, so its
        // closures see the change instead of being cut off from it.
        Value& cur = flatten_shared(v->value);
        if (n.op == Op::None) {
            // When `rhs` points elsewhere, it refers to a variable, a literal or the contents of a
            // cell, which must be copied and left intact.
            if (rhs == &rhs_temp) cur = std::move(rhs_temp);
            else cur = *rhs;
            return;
        }
        if (rhs == &cur) {
            // `a += a`: the right side must not change while it is appended
            rhs_temp = cur;
            rhs = &rhs_temp;
        }
        if (auto* x = cur.as<std::int64_t>())
            if (auto* y = rhs->as<std::int64_t>())
                if (int_compound(n.op, *x, *y, n.pos)) return;
        compound_assign(n, cur, *rhs);
        return;
    }
    Value rhs0 = eval(*n.kids[1]);
    // A plain set copies the value out of any shared cell, so the element doesn't stay tied to a
    // captured variable.
    Value rhs = n.op == Op::None ? Value(flatten_shared(rhs0)) : std::move(rhs0);
    const Node& target = *n.kids[0];
    bool is_const = false;
    Value temp;
    if (target.kind == NK::Index) {
        // characters of strings and bytes of blobs are set through their container
        Value idx0 = eval(*target.kids[1]);
        const Value& idx = flatten_shared(idx0);
        // A constant root raises in this call, before any container is changed.
        Value* base = lvalue(*target.kids[0], true, is_const, temp);
        if (auto* s = base->as<std::string>()) {
            auto* i = idx.as<std::int64_t>();
            if (!i) raise_type("i64", idx, target.pos);
            auto j = normalize_index(*i, char_count(*s), target.pos);
            std::size_t b = char_offset(*s, static_cast<std::size_t>(j));
            // The last char has no next one, so npos becomes the end of the string. In "aéb" index
            // 1 covers bytes 1 and 2, and these are replaced by however many bytes the new char
            // needs.
            std::size_t e = char_offset(*s, static_cast<std::size_t>(j + 1));
            if (e == std::string::npos) e = s->size();
            Value cur(decode_at(*s, b));
            Value nv = n.op == Op::None ? rhs : binary_op(n.op, cur, flatten_shared(rhs), n.pos);
            // Checked before the string is touched, so a value of the wrong type leaves it as it
            // was.
            auto* c = flatten_shared(nv).as<char32_t>();
            if (!c) raise_type("char", flatten_shared(nv), n.pos);
            std::string enc;
            append_utf8(enc, *c);
            s->replace(b, e - b, enc);
            grew(*base, enc.size(), n.pos);
            return;
        }
        if (auto* bl = base->as<Value::Blob>()) {
            auto* i = idx.as<std::int64_t>();
            if (!i) raise_type("i64", idx, target.pos);
            auto j = normalize_index(*i, bl->size(), target.pos);
            Value cur(static_cast<std::int64_t>((*bl)[j]));
            Value nv = n.op == Op::None ? rhs : binary_op(n.op, cur, flatten_shared(rhs), n.pos);
            // Only the low eight bits are stored: 300 becomes 44 and -1 becomes 255.
            auto* v = flatten_shared(nv).as<std::int64_t>();
            if (!v) raise_type("i64", flatten_shared(nv), n.pos);
            (*bl)[j] = static_cast<std::uint8_t>(*v & 0xFF);
            return;
        }
        if (auto* x = base->as<std::int64_t>()) {
            if (auto* i = idx.as<std::int64_t>()) {
                int b = bit_position(*i, target.pos);
                Value nv = n.op == Op::None ? rhs : binary_op(n.op, Value(get_bit(*x, b)), flatten_shared(rhs), n.pos);
                // A bit takes only a bool; the integers 0 and 1 raise.
                auto* on = flatten_shared(nv).as<bool>();
                if (!on) raise_type("bool", flatten_shared(nv), n.pos);
                *x = set_bit(*x, b, *on);
                return;
            }
            if (auto* r = idx.as<Range>()) {
                BitField f = bit_field(*r, target.pos);
                // A compound operator treats the field as a number of its own: the bits are
                // extracted, combined with the right side and put back.
                Value nv = n.op == Op::None ? rhs : binary_op(n.op, Value(get_bits(*x, f)), flatten_shared(rhs), n.pos);
                auto* v = flatten_shared(nv).as<std::int64_t>();
                if (!v) raise_type("i64", flatten_shared(nv), n.pos);
                *x = set_bits(*x, f, *v);
                return;
            }
            raise_type("i64 or range", idx, target.pos);
        }
        Value* p;
        if (auto* a = base->as<Value::Array>()) {
            auto* i = idx.as<std::int64_t>();
            if (!i) raise_type("i64", idx, target.pos);
            p = &flatten_shared((*a)[normalize_index(*i, a->size(), target.pos)]);
        } else if (auto* m = base->as<Value::Map>()) {
            std::string key;
            if (auto* s = idx.as<std::string>()) key = *s;
            else if (idx.is<char32_t>()) key = to_display(idx);
            else raise_type("string", idx, target.pos);
            p = &flatten_shared((*m)[key]);
        } else {
            raise(ErrorKind::TypeMismatch,
                  "Type mismatch: expected array, map, string, blob or i64, found " + base->type_name(), target.pos);
        }
        if (n.op == Op::None) set_inside(n, *p, std::move(rhs));
        else compound_assign(n, *p, flatten_shared(rhs));
        return;
    }
    Value* p = lvalue(target, true, is_const, temp);
    if (n.op == Op::None) set_inside(n, *p, std::move(rhs));
    else compound_assign(n, *p, flatten_shared(rhs));
}

// `a op= b` for the operators that have no integer shortcut.
void CallState::compound_assign(const Node& n, Value& target, const Value& rhs) {
    // When no in-place form applies, the result is built anew and checked as a new value if the
    // operator is `+`. The in-place path instead reports the added size to `grew`, as one slot
    // plus the bytes of `rhs`.
    if (!compound_in_place(n.op, target, rhs)) {
        target = binary_op(n.op, target, rhs, n.pos);
        if (n.op == Op::Add) check_new(target, n.pos);
        return;
    }
    if (max_value != 0) grew(target, kSlotBytes + value_bytes(rhs, max_value), n.pos);
}

// An element or property set: the container around it grows by the new value.
void CallState::set_inside(const Node& n, Value& slot, Value rhs) {
    slot = std::move(rhs);
    // Measured from the slot, since `rhs` has been moved from by now.
    if (max_value != 0) grew(slot, kEntryBytes + value_bytes(slot, max_value), n.pos);
}

// Runs the statements in order, leaves the value of the last one in `last` and drops the variables
// the block declared. An exception skips that cleanup, so the loops and `exec_try` truncate to
// their own mark when they catch one.
Flow CallState::exec_block(const Node& b, Value& last) {
    std::size_t mark = scope.size();
    last = Value();
    Flow f = Flow::Normal;
    for (const auto& s : b.kids) {
        f = exec(*s, last);
        // The rest of the block is skipped, and the caller gets the flow to act on or pass further
        // out.
        if (f != Flow::Normal) break;
    }
    truncate(mark);
    return f;
}

Flow CallState::exec_if(const Node& n, Value& out) {
    if (eval_cond(*n.kids[0], n.pos)) return exec_block(*n.kids[1], out);
    if (n.kids.size() > 2) {
        const Node& e = *n.kids[2];
        if (e.kind == NK::If) {
            // An `else if` goes through neither `eval` nor `exec`, so it is ticked here to count
            // like other steps.
            tick(e.pos);
            return exec_if(e, out);
        }
        return exec_block(e, out);
    }
    out = Value();
    return Flow::Normal;
}

// Tries the cases in order and runs the first that matches. A case without values matches anything
// and so serves as the default. A failing guard moves on to the next case instead of ending the
// switch, and with nothing matched the result is unit.
Flow CallState::exec_switch(const Node& n, Value& out) {
    Value v0 = eval(*n.kids[0]);
    const Value& v = flatten_shared(v0);
    for (const auto& c : n.cases) {
        bool hit = c.values.empty();
        for (const auto& cv : c.values) {
            Value k0 = eval(*cv);
            const Value& k = flatten_shared(k0);
            if (auto* r = k.as<Range>(); r && v.is<std::int64_t>()) {
                auto i = *v.as<std::int64_t>();
                // The end belongs only to an inclusive range: 3 misses an exclusive 1 to 3 but
                // hits an inclusive one.
                hit = i >= r->start && (r->inclusive ? i <= r->end : i < r->end);
            } else if (r && v.is<double>()) {
                // a float case value falls in a range by value: 2.5 is in 1..3
                double d = *v.as<double>();
                double lo = static_cast<double>(r->start), hi = static_cast<double>(r->end);
                hit = d >= lo && (r->inclusive ? d <= hi : d < hi);
            } else {
                hit = values_equal(v, k);
            }
            if (hit) break;
        }
        if (!hit) continue;
        if (c.guard && !truthy(eval(*c.guard), c.guard->pos)) continue;
        // A block body is run directly, so a `break` or `return` in it comes back as a Flow rather
        // than as an exception.
        if (c.body->kind == NK::Block) return exec_block(*c.body, out);
        out = eval(*c.body);
        return Flow::Normal;
    }
    out = Value();
    return Flow::Normal;
}

// `while`, `loop` and `do`: their value is `()` or that of the `break` ending them.
Flow CallState::exec_loop(const Node& n, Value& out) {
    out = Value();
    const Node& body = n.kind == NK::While ? *n.kids[1] : *n.kids[0];
    std::size_t mark = scope.size();
    for (;;) {
        // Ticked on each pass, so a loop with an empty body still counts operations.
        tick(n.pos);
        if (n.kind == NK::While && !eval_cond(*n.kids[0], n.kids[0]->pos)) break;
        Value tmp;
        Flow f;
        try {
            f = exec_block(body, tmp);
        } catch (FlowSignal& s) {
            // The exception left the block before its own cleanup, so the variables it declared
            // are dropped here.
            truncate(mark);
            f = s.flow;
        }
        if (f == Flow::Break) {
            out = std::move(brk);
            break;
        }
        if (f == Flow::Return) return f;
        if (n.kind == NK::DoWhile) {
            // With the flag clear the loop ends when the condition is false, with it set when the
            // condition is true. `continue` gets here too, so it doesn't skip the test.
            bool c = eval_cond(*n.kids[1], n.kids[1]->pos);
            if (c == n.flag) break;
        }
    }
    return Flow::Normal;
}

Flow CallState::exec_for(const Node& n, Value& out) {
    Value it0 = eval(*n.kids[0]);
    // The loop works on its own copy, so a body that changes the collection doesn't affect the
    // passes, and array elements can be moved out of it below.
    Value iterable = flatten_shared(it0);
    const Node& body = *n.kids[1];
    const std::string& index_name = n.keys[0];
    std::size_t mark = scope.size();
    std::int64_t counter = 0;
    // One pass: binds the item and, if it has a name, the counter, runs the body and drops them
    // again. The `truncate` after the catch serves both ways out of the body, so each pass starts
    // with the scope as it was before the loop.
    auto step = [&](Value item) -> Flow {
        tick(n.pos);
        scope.emplace_back(n.name, std::move(item));
        if (!index_name.empty()) scope.emplace_back(index_name, Value(counter));
        ++counter;
        Value tmp;
        Flow f;
        try {
            f = exec_block(body, tmp);
        } catch (FlowSignal& s) {
            f = s.flow;
        }
        truncate(mark);
        return f;
    };
    // `continue` is an ordinary end of a pass, so only `break` and `return` stop the loop.
    auto done = [](Flow f) { return f == Flow::Break || f == Flow::Return; };
    Flow f = Flow::Normal;
    if (auto* a = iterable.as<Value::Array>()) {
        for (auto& e : *a)
            if (done(f = step(std::move(e)))) break;
    } else if (auto* r = iterable.as<Range>()) {
        if (r->start <= r->end) {
            for (std::int64_t i = r->start;; ++i) {
                if (r->inclusive ? i > r->end : i >= r->end) break;
                if (done(f = step(Value(i)))) break;
                // Leaves before `++i`, which would overflow when an inclusive range ends at the
                // largest 64-bit integer. An inclusive range from 2 to 2 runs once and stops here.
                if (i == r->end) break;
            }
        }
    } else if (auto* s = iterable.as<std::string>()) {
        for (std::size_t b = 0; b < s->size(); ++b) {
            // Only lead bytes start a pass, so the body runs once per char, not per byte.
            if ((static_cast<unsigned char>((*s)[b]) & 0xC0) == 0x80) continue;
            if (done(f = step(Value(decode_at(*s, b))))) break;
        }
    } else if (auto* bl = iterable.as<Value::Blob>()) {
        for (auto byte : *bl)
            if (done(f = step(Value(static_cast<std::int64_t>(byte))))) break;
    } else {
        raise(ErrorKind::TypeMismatch, "Type mismatch: expected an iterable value, found " + iterable.type_name(),
              n.kids[0]->pos);
    }
    // A `return` is passed on to the caller, while a `break` ends here and leaves only its value.
    if (f == Flow::Break) out = std::move(brk);
    return f == Flow::Return ? Flow::Return : Flow::Normal;
}

// Runs the block and, if it raises a catchable error, the handler. Only Raise is caught, so a
// `break` or `return` travelling as a FlowSignal passes through. The error stays on `caught` while
// the handler runs, which lets a bare `throw` raise it again; nested handlers stack up.
Flow CallState::exec_try(const Node& n, Value& out) {
    std::size_t mark = scope.size();
    try {
        return exec_block(*n.kids[0], out);
    } catch (Raise& r) {
        if (!r.error.catchable()) throw;
        truncate(mark);
        caught.push_back(std::move(r.error));
    }
    if (!n.name.empty()) scope.emplace_back(n.name, caught.back().catch_value());
    Flow f;
    try {
        f = exec_block(*n.kids[1], out);
    } catch (...) {
        // An error or flow signal that leaves the handler must also take the entry off `caught`,
        // or a later bare `throw` would raise a stale error.
        caught.pop_back();
        truncate(mark);
        throw;
    }
    caught.pop_back();
    truncate(mark);
    return f;
}

Flow CallState::exec(const Node& n, Value& last) {
    check_stack(n.pos);
    tick(n.pos);
    switch (n.kind) {
        // These three are run directly, so their flow returns through the call instead of as a
        // thrown FlowSignal. The tick replaces the one `eval` would have made.
        case NK::ExprStmt: {
            const Node& e = *n.kids[0];
            switch (e.kind) {
                case NK::If: tick(e.pos); return exec_if(e, last);
                case NK::Block: tick(e.pos); return exec_block(e, last);
                case NK::Switch: tick(e.pos); return exec_switch(e, last);
                default: last = eval(e); return Flow::Normal;
            }
        }
        case NK::Assign:
            exec_assign(n);
            last = Value();
            return Flow::Normal;
        case NK::Break:
            // The value is stored before the flow is returned, and the loop that ends picks it up
            // from `brk`.
            brk = n.kids.empty() ? Value() : eval(*n.kids[0]);
            return Flow::Break;
        case NK::Continue: return Flow::Continue;
        default: return exec_other(n, last);
    }
}

Flow CallState::exec_other(const Node& n, Value& last) {
    switch (n.kind) {
        case NK::ExprStmt: {
            const Node& e = *n.kids[0];
            switch (e.kind) {
                case NK::If: tick(e.pos); return exec_if(e, last);
                case NK::Block: tick(e.pos); return exec_block(e, last);
                case NK::Switch: tick(e.pos); return exec_switch(e, last);
                default: last = eval(e); return Flow::Normal;
            }
        }
        case NK::Let:
        case NK::Const: {
            Value v;
            if (!n.kids.empty()) {
                v = eval(*n.kids[0]);
                // A captured variable hands over its contents, so `let y = x` gives `y` a value of
                // its own and not a share in the cell.
                if (v.is<Shared>()) v = Value(flatten_shared(v));
            }
            // Added only after the initialiser has run, so `let x = x + 1` can't read the variable
            // it is declaring.
            scope.emplace_back(n.name, std::move(v), n.kind == NK::Const);
            last = Value();
            return Flow::Normal;
        }
        case NK::Assign:
            exec_assign(n);
            last = Value();
            return Flow::Normal;
        case NK::While:
        case NK::Loop:
        case NK::DoWhile: return exec_loop(n, last);
        case NK::For: last = Value(); return exec_for(n, last);
        case NK::Break:
            brk = n.kids.empty() ? Value() : eval(*n.kids[0]);
            return Flow::Break;
        case NK::Continue: return Flow::Continue;
        case NK::Return:
            ret = n.kids.empty() ? Value() : eval(*n.kids[0]);
            return Flow::Return;
        case NK::Throw: {
            if (n.kids.empty()) {
                // A bare `throw` in a handler repeats the caught error with its kind and position.
                // With no error being handled, it raises unit as a runtime error.
                if (!caught.empty()) throw Raise{caught.back()};
                throw Raise{EvalError::runtime(Value(), n.pos)};
            }
            Value v = eval(*n.kids[0]);
            throw Raise{EvalError::runtime(Value(flatten_shared(v)), n.pos)};
        }
        case NK::Try: return exec_try(n, last);
        case NK::Import: {
            Value p0 = eval(*n.kids[0]);
            const Value& p = flatten_shared(p0);
            auto* s = p.as<std::string>();
            if (!s) raise_type("string", p, n.kids[0]->pos);
            imports.emplace_back(n.name, load_module(*s, n.pos));
            last = Value();
            return Flow::Normal;
        }
        // `last` is left alone, so an empty statement doesn't replace the value of the block.
        case NK::Nop: return Flow::Normal;
        default:
            last = eval(n);
            return Flow::Normal;
    }
}

// Runs the top-level statements and returns the value of the last one, or that of a `return` which
// ends the script early. The scope isn't cut back at the end, so top-level variables remain in it.
Value CallState::run_top(const AstData& a) {
    ast = &a;
    Value last;
    for (const auto& s : a.statements) {
        Flow f;
        try {
            f = exec(*s, last);
        } catch (FlowSignal& sig) {
            // A `return` nested in an expression arrives as an exception and is handled like a
            // plain one.
            f = sig.flow;
        }
        if (f == Flow::Return) {
            last = std::move(ret);
            break;
        }
        // `exec` has just pushed the constant, so it is the last entry of the scope. The copy in
        // `globals` is what `global::` lookups read.
        if (s->kind == NK::Const) globals.emplace_back(s->name, scope.back().value);
    }
    return last;
}

}  // namespace corvane::rhai
