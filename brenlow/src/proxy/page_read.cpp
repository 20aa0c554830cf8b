// What the proxy takes from a fetched response: the framing rule and the page.
#include "corvane/util/utf8.hpp"
#include "detail.hpp"

namespace brenlow::proxy {
namespace detail {

std::optional<std::string_view> visible_header(const ResponseHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            same = lower(key[i]) == lower(name[i]);
        }
        if (!same) continue;
        if (!server::is_visible_ascii(value)) return std::nullopt;
        return std::string_view(value);
    }
    return std::nullopt;
}

}  // namespace detail

namespace {

std::string lowered_header(const ResponseHeaders& headers, std::string_view name) {
    auto value = detail::visible_header(headers, name);
    std::string out = value ? std::string(*value) : std::string();
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool blocks_framing(const ResponseHeaders& headers) {
    const std::string frame_options = lowered_header(headers, "x-frame-options");
    if (frame_options.find("deny") != std::string::npos || frame_options.find("sameorigin") != std::string::npos)
        return true;
    return lowered_header(headers, "content-security-policy").find("frame-ancestors") != std::string::npos;
}

boost::asio::awaitable<Outcome<Page>> read_page(Response response) {
    Page page;
    page.url = std::string(response.url.buffer());
    auto content_type = detail::visible_header(response.headers, "content-type");
    page.content_type = content_type ? std::string(*content_type) : std::string("text/html");
    std::string bytes;
    for (;;) {
        auto item = co_await response.body.recv();
        if (!item) break;
        if (auto* piece = std::get_if<corvane::http::BodyBytes>(&*item)) {
            bytes += piece->data;
            continue;
        }
        if (auto* failure = std::get_if<corvane::http::BodyError>(&*item))
            co_return corvane::Err{Failure{502, "Failed to read body: " + failure->message}};
        break;  // the end
    }
    page.body = corvane::util::to_utf8_lossy(bytes);
    co_return page;
}

}  // namespace brenlow::proxy
