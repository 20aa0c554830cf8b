// Values between JSON and JavaScript, argument reading and thrown errors.
#include <cmath>

#include "binding.hpp"
#include "corvane/config/write_value.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::script_engine::js {
namespace {

// The property that marks an Error thrown by the binding itself.
constexpr const char* kBindingMark = "__corvane_binding_error";

// Reads a property of a caught exception as text. Reading can run script code, such as a getter or
// toString, which may throw again; any such exception is dropped here so that describing one error
// does not leave another pending.
std::string get_string_prop(JSContext* ctx, JSValueConst obj, const char* name, bool& present) {
    JSValue v = JS_GetPropertyStr(ctx, obj, name);
    // Undefined, null and a getter that throws all count as absent, which makes error_text leave
    // that part out.
    present = !JS_IsUndefined(v) && !JS_IsNull(v) && !JS_IsException(v);
    std::string out;
    if (present) {
        if (auto s = string_value(ctx, v)) {
            out = *s;
        } else {
            // A value that is not a string is converted by the engine, so a message of 5 reads
            // "5".
            const char* c = JS_ToCString(ctx, v);
            if (c) {
                out = c;
                JS_FreeCString(ctx, c);
            } else {
                JS_FreeValue(ctx, JS_GetException(ctx));
            }
        }
    }
    // JS_GetException takes the pending exception out of the context; freeing it discards it.
    if (JS_IsException(v)) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, v);
    return out;
}

}  // namespace

// The context's opaque pointer must have been set to a live OpState before any host function runs;
// there is no check for null.
OpState& op_state(JSContext* ctx) { return *static_cast<OpState*>(JS_GetContextOpaque(ctx)); }

namespace {

// An Error with `text` as message, made by the Error constructor so that it
// carries the stack of the call; a plain Error when the constructor is gone.
JSValue make_error(JSContext* ctx, const std::string& text) {
    // Owned by this function until it is freed at the end; the constructor call only borrows it.
    JSValue message = JS_NewStringLen(ctx, text.data(), text.size());
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue ctor = JS_GetPropertyStr(ctx, global, "Error");
    // "Error" is looked up on the global object, where a script can replace it. A value that is
    // not a function, a constructor that throws and one that returns no object all lead to the
    // fallback below.
    JSValue err = JS_IsFunction(ctx, ctor) ? JS_CallConstructor(ctx, ctor, 1, &message) : JS_UNDEFINED;
    JS_FreeValue(ctx, ctor);
    JS_FreeValue(ctx, global);
    if (JS_IsException(err)) JS_FreeValue(ctx, JS_GetException(ctx));
    if (!JS_IsObject(err)) {
        err = JS_NewError(ctx);
        // Defining a property consumes the reference passed in, so the message is duplicated; it
        // is still freed once below.
        JS_DefinePropertyValueStr(ctx, err, "message", JS_DupValue(ctx, message),
                                  JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    }
    JS_FreeValue(ctx, message);
    return err;
}

}  // namespace

// JS_Throw takes over the error and returns JS_EXCEPTION, which a host function can return
// directly.
JSValue throw_host(JSContext* ctx, const std::string& text) { return JS_Throw(ctx, make_error(ctx, text)); }

JSValue throw_binding(JSContext* ctx, const std::string& text) {
    JSValue err = make_error(ctx, text);
    // With no flags the mark is neither writable, enumerable nor configurable, so a script cannot
    // change it on this object or meet it when listing keys. error_text looks for it to leave out
    // the "Error:" prefix and the stack.
    JS_DefinePropertyValueStr(ctx, err, kBindingMark, JS_TRUE, 0);
    return JS_Throw(ctx, err);
}

std::string type_name(JSContext* ctx, JSValueConst v) {
    // The normalised tag matters where the engine packs doubles into the value word: there the raw
    // tag of a double varies, and this folds it to JS_TAG_FLOAT64.
    switch (JS_VALUE_GET_NORM_TAG(v)) {
        case JS_TAG_UNDEFINED: return "undefined";
        case JS_TAG_NULL: return "null";
        case JS_TAG_BOOL: return "bool";
        case JS_TAG_INT: return "int";
        case JS_TAG_FLOAT64: return "float";
        case JS_TAG_STRING: return "string";
        case JS_TAG_SYMBOL: return "symbol";
        case JS_TAG_BIG_INT: return "bigint";
        case JS_TAG_OBJECT:
            // Functions and arrays carry the object tag too, so they must be tested before the
            // general answer.
            if (JS_IsFunction(ctx, v)) return "function";
            if (JS_IsArray(ctx, v) > 0) return "array";
            return "object";
        default: return "unknown";
    }
}

std::string conversion_error(std::string_view from, std::string_view to, std::string_view detail) {
    std::string out = "Error converting from js '" + std::string(from) + "' into type '" + std::string(to) + "'";
    if (!detail.empty()) out += ": " + std::string(detail);
    return out;
}

JSValue json_to_js(JSContext* ctx, const Json& value) {
    // Sorting and writing the value recurse once per level on this thread's stack.
    if (!json_fits_stack(value)) return throw_binding(ctx, "value nested too deeply");
    std::string text;
    try {
        // The strict handler throws on text that is not valid UTF-8, and the catch turns that into
        // a script error, as a C++ exception must not pass through the engine's C frames.
        text = config::sort_keys(value).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return throw_binding(ctx, conversion_error(value.type_name(), "string", e.what()));
    }
    // The parser needs a zero byte after the text, which c_str() provides.
    return JS_ParseJSON(ctx, text.c_str(), text.size(), "<json>");
}

// Goes through JSON text, so a script's toJSON methods apply and what JSON cannot hold is lost. On
// failure the pending exception is taken from the context and returned as text, so the caller has
// to throw again if the script should see it.
Result<Json, std::string> js_to_json(JSContext* ctx, JSValueConst v) {
    if (JS_IsUndefined(v) || JS_IsNull(v)) return Json(nullptr);
    JSValue text = JS_JSONStringify(ctx, v, JS_UNDEFINED, JS_UNDEFINED);
    if (JS_IsException(text)) return Err{take_exception_text(ctx)};
    // JSON.stringify gives undefined, not text, for a function or a symbol.
    if (JS_IsUndefined(text)) return Json(nullptr);
    size_t len = 0;
    const char* s = JS_ToCStringLen(ctx, &len, text);
    // The C string keeps its own hold on the data, so the JavaScript string can go first, and on
    // the failure path as well.
    JS_FreeValue(ctx, text);
    if (!s) return Err{take_exception_text(ctx)};
    std::string copy(s, len);
    JS_FreeCString(ctx, s);
    // What the server does with the value (sorting it here, copies, writers
    // of the library) recurses once per level: a value leaves the script
    // nested within the bound of outside JSON.
    auto value = read_json(copy);
    if (!value) return Err{value.error().too_deep ? std::string("value nested too deeply") : value.error().message};
    // read_json limits the nesting; this asks whether this thread's remaining stack can take it,
    // before sort_keys recurses.
    if (!json_fits_stack(*value)) return Err{std::string("value nested too deeply")};
    return config::sort_keys(*value);
}

// Has three outcomes: none for a value that is not a string, empty text for a string that cannot
// be read, and otherwise the text. No exception stays pending in any of them.
std::optional<std::string> string_value(JSContext* ctx, JSValueConst v) {
    if (!JS_IsString(v)) return std::nullopt;
    size_t len = 0;
    const char* s = JS_ToCStringLen(ctx, &len, v);
    if (!s) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return std::string();
    }
    std::string out(s, len);
    JS_FreeCString(ctx, s);
    // Lone surrogates come out as CESU-8 bytes: such text reads as empty.
    if (!util::is_valid_utf8(out)) return std::string();
    return out;
}

// Strings are shown without quotes and other values as JSON where possible, so {a: 1} prints as
// {"a":1}. Never leaves an exception pending.
std::string display_arg(JSContext* ctx, JSValueConst v) {
    if (JS_IsString(v)) return *string_value(ctx, v);
    JSValue text = JS_JSONStringify(ctx, v, JS_UNDEFINED, JS_UNDEFINED);
    // An object that contains itself or a BigInt makes stringify throw; the value then falls
    // through to the plain string conversion below.
    if (JS_IsException(text)) {
        JS_FreeValue(ctx, JS_GetException(ctx));
    } else if (!JS_IsUndefined(text)) {
        auto s = string_value(ctx, text);
        JS_FreeValue(ctx, text);
        return s.value_or("");
    }
    // No JSON text: the engine's own description of the value.
    if (JS_IsSymbol(v)) return "Symbol()";
    const char* c = JS_ToCString(ctx, v);
    // An object whose toString throws ends up as its kind, for example "object".
    if (!c) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return type_name(ctx, v);
    }
    std::string out = c;
    JS_FreeCString(ctx, c);
    return out;
}

// A binding error gives its message alone; any other Error gives "Error: boom" followed by its
// stack on the next line. For a thrown value that is no Error, such as throw 5, the text is
// "Exception generated by quickjs: 5" and a line break.
std::string error_text(JSContext* ctx, JSValueConst exception) {
    if (JS_IsError(ctx, exception)) {
        JSValue mark = JS_GetPropertyStr(ctx, exception, kBindingMark);
        const bool binding = JS_ToBool(ctx, mark) > 0;
        JS_FreeValue(ctx, mark);
        bool has_message = false, has_stack = false;
        const std::string message = get_string_prop(ctx, exception, "message", has_message);
        if (binding) return message;
        const std::string stack = get_string_prop(ctx, exception, "stack", has_stack);
        std::string out = "Error:";
        if (has_message) out += " " + message;
        if (has_stack) out += "\n" + stack;
        return out;
    }
    return "Exception generated by quickjs: " + display_arg(ctx, exception) + "\n";
}

// Taking the exception clears it from the context and hands over ownership, so it is freed here
// after it has been read.
std::string take_exception_text(JSContext* ctx) {
    JSValue exc = JS_GetException(ctx);
    std::string text = error_text(ctx, exc);
    JS_FreeValue(ctx, exc);
    return text;
}

// On false an exception is already pending, so the caller must return JS_EXCEPTION without calling
// the engine further. Extra arguments are accepted.
bool require_args(JSContext* ctx, int argc, int min) {
    if (argc >= min) return true;
    throw_binding(ctx, "Error calling function with " + std::to_string(argc) + " argument(s) while " +
                           std::to_string(min) + " where expected");
    return false;
}

// Nothing is coerced: 5 is refused as "int" and a missing argument as "undefined". A string that
// cannot be read passes as empty text.
std::optional<std::string> arg_text(JSContext* ctx, int argc, JSValueConst* argv, int index) {
    JSValueConst v = index < argc ? argv[index] : JS_UNDEFINED;
    if (auto s = string_value(ctx, v)) return s;
    throw_binding(ctx, conversion_error(type_name(ctx, v), "string"));
    return std::nullopt;
}

std::optional<std::int64_t> arg_integer(JSContext* ctx, int argc, JSValueConst* argv, int index) {
    JSValueConst v = index < argc ? argv[index] : JS_UNDEFINED;
    const int tag = JS_VALUE_GET_NORM_TAG(v);
    if (tag == JS_TAG_INT) return JS_VALUE_GET_INT(v);
    if (tag == JS_TAG_FLOAT64) {
        const double d = JS_VALUE_GET_FLOAT64(v);
        // NaN becomes 0, while a fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
        if (std::isnan(d)) return 0;
        const double t = std::trunc(d);
        // The lower bound, -2^63, is exactly representable as a double and fits the type, so only
        // values below it are refused, negative infinity among them.
        if (t < -9223372036854775808.0) {
            throw_binding(ctx, conversion_error("float", "i64", "Underflow"));
            return std::nullopt;
        }
        // The largest int64, 2^63 - 1, has no exact double; the nearest is 2^63, which no longer
        // fits. Hence >= here against < above, as casting such a value would be undefined.
        if (t >= 9223372036854775808.0) {
            throw_binding(ctx, conversion_error("float", "i64", "Overflow"));
            return std::nullopt;
        }
        return static_cast<std::int64_t>(t);
    }
    throw_binding(ctx, conversion_error(type_name(ctx, v), "i64"));
    return std::nullopt;
}

std::optional<Json> arg_json(JSContext* ctx, int argc, JSValueConst* argv, int index) {
    JSValueConst v = index < argc ? argv[index] : JS_UNDEFINED;
    auto j = js_to_json(ctx, v);
    if (!j.ok()) {
        // js_to_json has already taken the original exception away, so its text is thrown anew as
        // a binding error.
        throw_binding(ctx, j.error());
        return std::nullopt;
    }
    return std::move(*j);
}

// Unlike the other readers it throws nothing: a missing argument, a string or a value held as a
// double, such as 1.5, is simply ignored.
std::optional<std::int32_t> arg_int_tag(int argc, JSValueConst* argv, int index) {
    if (index >= argc || JS_VALUE_GET_TAG(argv[index]) != JS_TAG_INT) return std::nullopt;
    return JS_VALUE_GET_INT(argv[index]);
}

// The length is passed along, so text with zero bytes inside is not cut short.
JSValue text_to_js(JSContext* ctx, std::string_view text) { return JS_NewStringLen(ctx, text.data(), text.size()); }

}  // namespace corvane::script_engine::js
