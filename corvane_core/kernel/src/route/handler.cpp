/*
 * Calls a route script's handler with the request as JSON and shapes what it returns into a
 * response. call_handler runs the script and checks how deep the result nests, then
 * handler_response reads the value as plain text, a JSON body or an envelope with status, headers
 * and body. Script failures come back as error text, while odd envelope fields fall back to
 * defaults.
 */
#include "corvane/route/handler.hpp"

#include "corvane/util/json_parse.hpp"

namespace corvane::route {
namespace {

constexpr std::string_view kHandler = "handler";

// An integer written without sign or fraction, from 100 to 599.
std::uint16_t envelope_status(const Json& envelope) {
    auto it = envelope.find("status");
    if (it == envelope.end()) return 200;
    // Tested first because the integer test also accepts unsigned numbers, and a huge one read as
    // int64 would change its value.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v >= 100 && v <= 599) return static_cast<std::uint16_t>(v);
    } else if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v >= 100 && v <= 599) return static_cast<std::uint16_t>(v);
    }
    return 200;
}

}  // namespace

// A null value leaves the default response. An object is always taken as an envelope, so a script
// that wants to send an object as JSON must put it under "body".
HandlerResponse handler_response(Json value) {
    HandlerResponse out;
    if (value.is_null()) return out;
    if (value.is_string()) {
        out.body.emplace<std::string>(std::move(value.get_ref<std::string&>()));
        return out;
    }
    if (!value.is_object()) {
        out.body.emplace<Json>(std::move(value));
        return out;
    }
    out.status = envelope_status(value);
    if (auto headers = value.find("headers"); headers != value.end() && headers->is_object()) {
        for (auto it = headers->begin(); it != headers->end(); ++it)
            out.headers.emplace_back(it.key(), it->is_string() ? it->get<std::string>() : to_json_text(*it));
    }
    if (auto body = value.find("body"); body != value.end() && !body->is_null()) {
        if (body->is_string())
            out.body.emplace<std::string>(std::move(body->get_ref<std::string&>()));
        else
            out.body.emplace<Json>(std::move(*body));
    }
    return out;
}

Result<HandlerResponse, std::string> call_handler(const HttpRoute& route, Json request,
                                                  script_engine::ScriptCallContext context) {
    std::vector<Json> args;
    args.push_back(std::move(request));  // moved, never copied: the body may nest deeply
    auto result = route.script.call(kHandler, std::move(args), std::move(context));
    if (!result) return Err{std::move(result.error())};
    // Must come before handler_response, which may pass the value on as a JSON body.
    if (!json_fits_stack(*result)) return Err{std::string("handler returned a value nested too deeply")};
    return handler_response(std::move(*result));
}

}  // namespace corvane::route
