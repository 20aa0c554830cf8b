#pragma once
// Who is at the other end of a TCP connection on this machine: a listener
// that only some processes may use (the browser's gate, which only the
// browsers the server started may) asks whether the peer's socket belongs to
// one of them.
#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>

#include <vector>

#include "corvane/util/result.hpp"

namespace corvane::platform {

// Whether the socket at the other end of a connection, whose own address is
// `peer` and which is connected to `local` (this side's address), is open
// in one of `roots` or in a process below one of them (children, their
// children, ...). False as well for a peer of another user, one on another
// machine, or a connection that is gone; the error only when the system
// cannot tell (no socket table, no /proc).
Result<bool, std::string> peer_in_process_tree(const boost::asio::ip::tcp::endpoint& local,
                                               const boost::asio::ip::tcp::endpoint& peer,
                                               const std::vector<pid_t>& roots);

}  // namespace corvane::platform
