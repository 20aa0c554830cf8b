#pragma once
// A TCP client of a test that sends bytes and reads what comes, waiting for
// what it is told to wait for, at most a limit.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brenlow::testkit {

class RawClient {
public:
    explicit RawClient(unsigned short port);

    bool connected() const { return connected_; }

    void send(std::string_view bytes);

    // What the server sent until it closed the connection; nothing when it
    // still holds it open after `limit`.
    std::optional<std::string> read_until_closed(std::chrono::seconds limit = std::chrono::seconds(30));
    // True once `text` has arrived; false when the connection closed first or
    // `limit` passed.
    bool read_until(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(30));
    // True once `count` bytes have arrived in all.
    bool read_at_least(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30));

    const std::string& data() const { return data_; }
    void clear() { data_.clear(); }
    void close();

private:
    // Reads until `done` holds or the connection closes (true) or time runs out.
    bool read(std::chrono::seconds limit, const std::function<bool(const std::string&)>& done);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    bool connected_ = false;
    std::string data_;
};

}  // namespace brenlow::testkit
