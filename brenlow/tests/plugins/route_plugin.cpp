// A plug-in with HTTP routes for the server's plug-in route tests: one per
// authorisation mode, and handlers that misbehave in the ways a server must
// survive.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "corvane_plugin_host/abi/cv_plugin.h"

namespace {

AbiStr str(const char* text) { return AbiStr{reinterpret_cast<const uint8_t*>(text), std::strlen(text)}; }

AbiBuf buf(const HostApi* host, const std::string& bytes) {
    AbiBuf b{static_cast<uint8_t*>(host->alloc(host, bytes.size())), bytes.size()};
    if (!bytes.empty()) std::memcpy(b.ptr, bytes.data(), bytes.size());
    return b;
}

std::string text(AbiStr s) { return s.len ? std::string(reinterpret_cast<const char*>(s.ptr), s.len) : std::string(); }

// Answers 200 with the request as lines: method, path, query, each header
// pair "name: value", then "body=" and the body's length.
int32_t echo(void*, const AbiRouteRequest* req, const HostApi* host, AbiRouteResponse* resp, PluginStatus*) {
    std::string out = text(req->first) + "\n" + text(req->second) + "\n" + text(req->third) + "\n";
    for (uint32_t i = 0; i + 1 < req->header_count; i += 2)
        out += text(req->headers[i]) + ": " + text(req->headers[i + 1]) + "\n";
    out += "body=" + std::to_string(req->body.len);
    resp->status = 200;
    resp->body = buf(host, out);
    resp->content_type = buf(host, "text/plain");
    return 0;
}

int32_t untouched(void*, const AbiRouteRequest*, const HostApi*, AbiRouteResponse*, PluginStatus*) { return 0; }

// The status is the request's query ("99", "100", ...).
int32_t status(void*, const AbiRouteRequest* req, const HostApi* host, AbiRouteResponse* resp, PluginStatus*) {
    resp->status = static_cast<uint16_t>(std::stoi(text(req->third)));
    resp->body = buf(host, "s");
    return 0;
}

int32_t bad_type(void*, const AbiRouteRequest*, const HostApi* host, AbiRouteResponse* resp, PluginStatus*) {
    resp->status = 200;
    resp->content_type = buf(host, "text/plain\nx-injected: 1");
    resp->body = buf(host, "b");
    return 0;
}

int32_t throws(void*, const AbiRouteRequest*, const HostApi*, AbiRouteResponse* resp, PluginStatus*) {
    resp->status = 201;
    throw std::runtime_error("handler failed");
}

const RouteHandlerDescriptor kEcho = {echo};
const RouteHandlerDescriptor kUntouched = {untouched};
const RouteHandlerDescriptor kStatus = {status};
const RouteHandlerDescriptor kBadType = {bad_type};
const RouteHandlerDescriptor kThrows = {throws};

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t cv_plugin_init(const HostApi*, Registrar* reg) {
    reg->register_route(reg, str("routes"), str("/pt/public"), 0, &kEcho);
    reg->register_route(reg, str("routes"), str("/pt/token"), 1, &kEcho);
    reg->register_route(reg, str("routes"), str("/pt/admin"), 2, &kEcho);
    reg->register_route(reg, str("routes"), str("/pt/mode5"), 5, &kEcho);
    reg->register_route(reg, str("routes"), str("/pt/items/:id"), 0, &kEcho);
    reg->register_route(reg, str("routes"), str("/pt/untouched"), 0, &kUntouched);
    reg->register_route(reg, str("routes"), str("/pt/status"), 0, &kStatus);
    reg->register_route(reg, str("routes"), str("/pt/bad-type"), 0, &kBadType);
    reg->register_route(reg, str("routes"), str("/pt/throws"), 0, &kThrows);
    // Refused at mounting: no leading "/", a built-in path, and a path taken before.
    reg->register_route(reg, str("routes"), str("pt/relative"), 0, &kEcho);
    reg->register_route(reg, str("routes"), str("/v1/agents"), 0, &kEcho);
    reg->register_route(reg, str("routes"), str("/pt/public"), 0, &kUntouched);
    return CV_ABI_VERSION;
}
