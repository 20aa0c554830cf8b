#include "brenlow/channels/error_text.hpp"

#include <re2/re2.h>

namespace brenlow::channels {

std::string without_addresses(std::string_view text) {
    // In this order: a URL holds host and port; curl writes "<host> port <n>"
    // and "resolve host: <name>"; then what is left of "host:port" and bare
    // IPv4 addresses.
    static const RE2 url(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s'"<>()]+)");
    static const RE2 host_port_word(R"([^\s'"<>()]+ port \d+)");
    static const RE2 resolved(R"((?i)(resolve (?:proxy|host)(?: name)?:?) [^\s'"<>()]+)");
    static const RE2 host_port(R"((?:\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+|localhost):\d{1,5}\b)");
    static const RE2 ipv4(R"(\b\d{1,3}(?:\.\d{1,3}){3}\b)");
    const std::string hidden(kHiddenAddress);
    std::string out(text);
    RE2::GlobalReplace(&out, url, hidden);
    RE2::GlobalReplace(&out, host_port_word, hidden);
    RE2::GlobalReplace(&out, resolved, "\\1 " + hidden);
    RE2::GlobalReplace(&out, host_port, hidden);
    RE2::GlobalReplace(&out, ipv4, hidden);
    return out;
}

}  // namespace brenlow::channels
