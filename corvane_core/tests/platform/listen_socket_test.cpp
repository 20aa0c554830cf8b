// A listening socket that reports a connection once its client has sent
// something.
#include <gtest/gtest.h>

#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "corvane/platform/listen_socket.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Whether `fd` has a connection to accept within `ms`.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace

TEST(ListenSocket, ReportsAConnectionOnceItsClientHasSentSomething) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    ASSERT_TRUE(corvane::platform::report_connections_with_data(acceptor.native_handle(), std::chrono::seconds(30)));

    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    // Connected, and nothing sent: the listener has nothing to report (the
    // system holds the connection for up to the 30 s given).
    EXPECT_FALSE(readable(acceptor.native_handle(), 200));

    asio::write(client, asio::buffer(std::string_view("GET / HTTP/1.1\r\n")));
    ASSERT_TRUE(readable(acceptor.native_handle(), 30000));
    tcp::socket accepted = acceptor.accept();
    char first = 0;
    EXPECT_EQ(accepted.available(), 16u);
    accepted.read_some(asio::buffer(&first, 1));
    EXPECT_EQ(first, 'G');
}

TEST(ListenSocket, ADescriptorThatIsNoSocketIsRefused) {
    EXPECT_FALSE(corvane::platform::report_connections_with_data(-1, std::chrono::seconds(1)));
}
