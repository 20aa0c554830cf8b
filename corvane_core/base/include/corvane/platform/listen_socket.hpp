#pragma once
// Settings of a listening TCP socket that the system offers beyond the
// portable ones.
#include <chrono>

namespace corvane::platform {

// The listening socket `fd` reports a new connection only once the client's
// first bytes have come (or, for a client that sends nothing, once about
// `wait` has passed), so that a connection is accepted and its first request
// read in one wake-up. False when the system has no such setting; the socket
// then reports connections as they open.
bool report_connections_with_data(int fd, std::chrono::seconds wait);

}  // namespace corvane::platform
