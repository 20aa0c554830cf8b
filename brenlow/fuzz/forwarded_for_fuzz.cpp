// libFuzzer target: arbitrary bytes as the X-Forwarded-For headers (one a
// line) of a request from a trusted proxy, and the first line as a
// trusted_proxies entry. Every read ends in a client address, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/listener/client_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const brenlow::listener::TrustedProxies proxies(std::vector<std::string>{"127.0.0.1", "10.0.0.0/8", "::1"});
    brenlow::listener::HttpRequest request{boost::beast::http::verb::get, "/", 11};
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        request.insert("x-forwarded-for", line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    brenlow::listener::ConnectionInfo connection;
    connection.peer = {boost::asio::ip::make_address("127.0.0.1"), 40000};
    const auto client = brenlow::listener::client_address(request, connection, proxies);
    const auto range = brenlow::listener::parse_address_range(text.substr(0, text.find('\n')));
    return (client.loopback && range && range->prefix > 128) ? 1 : 0;
}
