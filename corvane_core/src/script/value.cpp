/*
 * Names the type of a script value as text, by visiting the variant and letting host integers and
 * host objects supply their own names.
 */
#include "corvane/script/value.hpp"

namespace corvane::script {

// A signed integer of 32 bits gives "i32", an unsigned one of 8 bits "u8".
std::string HostInt::type_name() const { return (is_signed ? "i" : "u") + std::to_string(bits); }

std::string Value::type_name() const {
    // An alternative that no overload accepts stops the build, but one that converts implicitly
    // could land in another type's overload, so add an exact one.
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
    };
    return std::visit(Namer{}, v_);
}

}  // namespace corvane::script
