#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/daemon.hpp"
#include "support/loopback_socket.hpp"
#include "support/readable_by.hpp"

using namespace std::chrono_literals;
using corvane::testkit::HeldPort;

namespace {

// A TCP socket bound to 127.0.0.1:port, SO_REUSEPORT set when `share`; -1
// with errno when the bind fails.
int bound_socket(std::uint16_t port, bool share) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (share) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    const sockaddr_in addr = corvane::testkit::loopback_address(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

TEST(HeldPort, OnlyAListenerThatSharesPortsBindsIt) {
    HeldPort held;
    ASSERT_NE(held.port(), 0);
    EXPECT_EQ(bound_socket(held.port(), false), -1);
    EXPECT_EQ(errno, EADDRINUSE);

    // As postfix's master binds it: the connections come to that listener.
    const int listener = bound_socket(held.port(), true);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 4), 0);
    const int client = corvane::testkit::connect_to_loopback(held.port());
    ASSERT_GE(client, 0);
    const int served = ::accept(listener, nullptr, nullptr);
    EXPECT_GE(served, 0);
    for (int fd : {served, client, listener}) ::close(fd);

    // Moved, a port stays held; released, it is free again.
    HeldPort other;
    HeldPort moved = std::move(other);
    EXPECT_EQ(other.port(), 0);
    const std::uint16_t port = moved.port();
    EXPECT_EQ(bound_socket(port, false), -1);
    { HeldPort gone = std::move(moved); }
    const int free_again = bound_socket(port, false);
    EXPECT_GE(free_again, 0) << std::strerror(errno);
    if (free_again >= 0) ::close(free_again);
}

TEST(HeldPort, TwoHeldAtOnceDiffer) {
    HeldPort a, b, c;
    EXPECT_NE(a.port(), b.port());
    EXPECT_NE(a.port(), c.port());
    EXPECT_NE(b.port(), c.port());
}

// A server that accepts and says nothing does not keep the one who waits
// for its first line.
TEST(Greeting, ASilentServerGivesNoneWithinAFewSeconds) {
    HeldPort held;
    const int listener = bound_socket(held.port(), true);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_EQ(corvane::testkit::greeting(held.port()), "");
    ::close(listener);
}

TEST(ReadableBy, WaitsForDataUntilTheDeadline) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_FALSE(corvane::testkit::readable_by(pair[0], std::chrono::steady_clock::now() + 20ms));
    EXPECT_FALSE(corvane::testkit::readable_by(pair[0], std::chrono::steady_clock::now() - 1s));
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(::write(pair[1], "x", 1), 1);
    });
    EXPECT_TRUE(corvane::testkit::readable_by(pair[0], std::chrono::steady_clock::now() + 60s));
    writer.join();
    ::close(pair[1]);
    char byte = 0;
    EXPECT_EQ(::read(pair[0], &byte, 1), 1);
    // Its end is something to read too.
    EXPECT_TRUE(corvane::testkit::readable_by(pair[0], std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(::read(pair[0], &byte, 1), 0);
    ::close(pair[0]);
}
