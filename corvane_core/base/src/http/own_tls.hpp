#pragma once
// TLS for the client's own connections (own_transfer.hpp): the contexts that
// hold the trust roots, a connection's checks of its server, and the words
// of a failed handshake, as libcurl verifies and words them.
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "corvane/http/client.hpp"

namespace corvane::http::detail {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// The context for the client's options: the roots libcurl trusts by default
// (the system's bundle and folder), or `ca_file` in place of the bundle (the
// folder is still read, as libcurl reads it); no check of the server with `insecure`. TLS 1.2 at least,
// HTTP/1.1 offered by ALPN. One per set of options for the process, read
// again once a day (as libcurl keeps its roots), so a changed file counts.
// Reads files when the kept one is missing or old: a blocking call.
Result<std::shared_ptr<boost::asio::ssl::context>, std::string> tls_context(const ClientOptions& options);
// The kept context when it is fresh (no blocking), else null.
std::shared_ptr<boost::asio::ssl::context> kept_tls_context(const ClientOptions& options);

// Sets a new connection up for `host` (a name or an address as the URL
// gives it): the name it sends (SNI, for a name) and, unless `insecure`, the
// name or address the server's certificate must carry.
void name_server(TlsStream& stream, const std::string& host, bool insecure);

// Why the handshake with `host` failed, in libcurl's words where it has them.
std::string handshake_failure(TlsStream& stream, const std::string& host, const boost::system::error_code& ec);

// Whether the handshake failed because the server takes no protocol the
// connection offers (it speaks HTTP/2 alone, say).
bool refused_http1(const boost::system::error_code& ec);

}  // namespace corvane::http::detail
