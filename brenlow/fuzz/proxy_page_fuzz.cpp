// libFuzzer target: the fetch proxy's readers of what a page and its client
// send. The first line of the input is a URL (checked as the proxy checks a
// requested one, and as a redirect's location against it), the rest a page
// (cleaned, given a base element, cut to its body). Every step ends in a
// value or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/proxy/proxy.hpp"
#include "corvane/http/web_url.hpp"

using namespace brenlow::proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view url_text = input.substr(0, newline);
    const std::string_view page = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

    std::size_t total = 0;
    static const std::vector<std::string> kNone;
    static const std::vector<std::string> kAllowed = {"example.com", "docs.example.org"};
    for (const auto* allow : {&kNone, &kAllowed}) {
        auto checked = check_url(url_text, *allow);
        total += checked ? checked->buffer().size() : checked.error().message.size();
    }
    if (auto base = corvane::http::parse_web_url("https://example.com/a/b?c=1")) {
        auto next = corvane::http::resolve_location(*base, url_text);
        total += next ? next->buffer().size() : next.error().size();
    }
    const std::string clean = sanitize_html(page);
    total += inject_base(clean, url_text).size();
    total += extract_body(clean).size();
    return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
