#pragma once
// The TLS client contexts of the mail clients (SMTP submission, the IMAP
// intake), each made once per process.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>

namespace corvane::tools::mailer {

// Verifies servers against the system's roots and the operator's extra
// roots (CORVANE_TLS_CA_FILE). Loading the roots reads files, so the first
// call does it on the blocking pool. Nothing when the context cannot be made.
boost::asio::awaitable<std::shared_ptr<boost::asio::ssl::context>> trusted_context();

// A context without roots, for connections that never start TLS.
std::shared_ptr<boost::asio::ssl::context> plain_context();

}  // namespace corvane::tools::mailer
