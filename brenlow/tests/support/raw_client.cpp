/*
 * A blocking TCP client built on asynchronous reads, which is what allows a time limit. The public
 * read methods each pass a stop condition to read(), which appends whatever arrives to data_.
 * Bytes stay there across calls until clear(), so a condition can be met by data received earlier.
 */
#include "support/raw_client.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>
#include <array>

namespace brenlow::testkit {

namespace asio = boost::asio;

RawClient::RawClient(unsigned short port) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    connected_ = !ec;
}

void RawClient::send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
}

std::optional<std::string> RawClient::read_until_closed(std::chrono::seconds limit) {
    // The condition never holds, so read() returns true only when the connection ended.
    if (read(limit, [](const std::string&) { return false; })) return data_;
    return std::nullopt;
}

bool RawClient::read_until(std::string_view text, std::chrono::seconds limit) {
    // The result of read() tells about closing, not about a match, so data_ is searched again
    // afterwards. Searching all of it also finds text split over two reads.
    read(limit, [text](const std::string& d) { return d.find(text) != std::string::npos; });
    return data_.find(text) != std::string::npos;
}

bool RawClient::read_at_least(std::size_t count, std::chrono::seconds limit) {
    read(limit, [count](const std::string& d) { return d.size() >= count; });
    return data_.size() >= count;
}

void RawClient::close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

bool RawClient::read(std::chrono::seconds limit, const std::function<bool(const std::string&)>& done) {
    if (done(data_)) return false;
    bool closed = false;
    bool finished = false;
    std::array<char, 16 * 1024> buf{};
    std::function<void()> next = [&] {
        socket_.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
            // Bytes are stored before the error is looked at; an error of any kind then counts as
            // a close.
            data_.append(buf.data(), n);
            if (ec) {
                closed = true;
                finished = true;
                return;
            }
            if (done(data_)) {
                finished = true;
                return;
            }
            next();
        });
    };
    next();
    // A context that ran out of work in an earlier call stays stopped, and run_for() would return
    // at once without this.
    io_.restart();
    io_.run_for(limit);
    if (!finished) {
        // Time is up: the cancelled read ends with an error that is no close.
        boost::system::error_code ignored;
        socket_.cancel(ignored);
        io_.restart();
        // The pending handler refers to locals of this function, so it must finish before the
        // return.
        io_.run();
        return false;
    }
    return closed;
}

}  // namespace brenlow::testkit
