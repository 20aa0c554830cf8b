#pragma once
// Shared pieces of the QuickJS binding: the operation's state, value
// conversions, argument reading and the thrown errors.
#include <quickjs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/script_engine/context.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::script_engine::js {

// What every host global of one operation shares.
struct OpState {
    ScriptCallContext ctx;
};

OpState& op_state(JSContext* ctx);

// Throws an Error whose message is `text` (host failures).
JSValue throw_host(JSContext* ctx, const std::string& text);
// Throws a binding failure: its error text is `text` alone.
JSValue throw_binding(JSContext* ctx, const std::string& text);

// The binding's name for the kind of a value ("string", "int", "float", ...).
std::string type_name(JSContext* ctx, JSValueConst v);
// "Error converting from js '<from>' into type '<to>'" (+ ": " + detail).
std::string conversion_error(std::string_view from, std::string_view to, std::string_view detail = {});

// JSON to a JavaScript value (through the engine's JSON parser, keys in
// ascending order); JS_EXCEPTION after a thrown failure.
JSValue json_to_js(JSContext* ctx, const Json& value);
// A JavaScript value as JSON (undefined and null give null; through
// JSON.stringify); the failure's text.
Result<Json, std::string> js_to_json(JSContext* ctx, JSValueConst v);
// One value as text for print, debug and header values.
std::string display_arg(JSContext* ctx, JSValueConst v);
// A caught exception as text.
std::string error_text(JSContext* ctx, JSValueConst exception);
// The pending exception as text (taken from the context).
std::string take_exception_text(JSContext* ctx);

// Argument reading. Each throws the binding's error and returns none on failure.
bool require_args(JSContext* ctx, int argc, int min);
std::optional<std::string> arg_text(JSContext* ctx, int argc, JSValueConst* argv, int index);
std::optional<std::int64_t> arg_integer(JSContext* ctx, int argc, JSValueConst* argv, int index);
// The JSON of an "any" argument (a missing one is undefined, hence null).
std::optional<Json> arg_json(JSContext* ctx, int argc, JSValueConst* argv, int index);
// An optional argument that counts only when the engine holds it as an integer.
std::optional<std::int32_t> arg_int_tag(int argc, JSValueConst* argv, int index);
// A JavaScript string as text (nothing for other values; unreadable text gives "").
std::optional<std::string> string_value(JSContext* ctx, JSValueConst v);

// Host results back into the script.
JSValue text_to_js(JSContext* ctx, std::string_view text);
template <class T>
JSValue json_result(JSContext* ctx, const Result<T, std::string>& r) {
    if (!r.ok()) return throw_host(ctx, r.error());
    return json_to_js(ctx, Json(*r));
}

// Defines the 55 host globals, in order, on the global object.
Result<void, std::string> register_globals(JSContext* ctx);

using HostFn = JSValue (*)(JSContext*, JSValueConst, int, JSValueConst*, int);
struct GlobalDef {
    const char* name;
    HostFn fn;
    int length;
    int magic;
};

}  // namespace corvane::script_engine::js
