/*
 * Makes and keeps the TLS contexts, prepares a stream for its host and explains a handshake that
 * failed. tls_context() returns a fresh kept context or builds one from the trust roots and stores
 * it; kept_tls_context() only looks. Both share one map, guarded by a mutex that is not held while
 * files are read. name_server() has to run before the handshake, since it sets what is sent and
 * what is checked; the two failure functions are for after it.
 */
#include "own_tls.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace corvane::http::detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// How long a context's roots are used before they are read again.
constexpr auto kRootsKept = std::chrono::hours(24);
// ALPN: HTTP/1.1 alone, the one protocol these connections speak.
constexpr unsigned char kProtocols[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// The roots libcurl trusts by default: the bundle and the folder it was
// built with (the system's), asked of it once.
struct CurlRoots {
    std::string file;
    std::string folder;
};

const CurlRoots& curl_roots() {
    // A function's static is set up once even when threads race for it. The texts belong to the
    // curl handle, so they are copied before its cleanup. A path libcurl does not give stays
    // empty.
    static const CurlRoots roots = [] {
        CurlRoots found;
        if (CURL* easy = curl_easy_init()) {
            char* text = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &text) == CURLE_OK && text) found.file = text;
            text = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &text) == CURLE_OK && text) found.folder = text;
            curl_easy_cleanup(easy);
        }
        return found;
    }();
    return roots;
}

Result<std::shared_ptr<asio::ssl::context>, std::string> make_context(const ClientOptions& options) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The list is length-prefixed: the 8 counts the letters of "http/1.1", nine bytes in all.
    SSL_CTX_set_alpn_protos(ctx, kProtocols, sizeof kProtocols);
    boost::system::error_code ec;
    // Returns before any root is read, so with `insecure` a missing `ca_file` is no error.
    if (options.insecure) {
        context->set_verify_mode(asio::ssl::verify_none, ec);
        return context;
    }
    context->set_verify_mode(asio::ssl::verify_peer, ec);
    // As libcurl: `ca_file` in place of its bundle, its folder either way.
    const auto& roots = curl_roots();
    const std::string file = options.ca_file.value_or(roots.file);
    if (!file.empty()) {
        context->load_verify_file(file, ec);
        if (ec) return Err{"error setting certificate file: " + file};
    }
    if (!roots.folder.empty()) {
        context->add_verify_path(roots.folder, ec);
        if (ec) return Err{"error setting certificate path: " + roots.folder};
    }
    // Only when neither is named; otherwise the system's roots would be added to a `ca_file` meant
    // to stand alone.
    if (file.empty() && roots.folder.empty()) {
        context->set_default_verify_paths(ec);  // what libcurl takes when it was built with neither
        if (ec) return Err{"error setting the system's certificate verify locations: " + ec.message()};
    }
    return context;
}

// The contexts made so far, by their options' key, and when.
struct Kept {
    std::shared_ptr<asio::ssl::context> context;
    Clock::time_point made;
};
// Held for every read and write of kept_contexts.
std::mutex kept_mu;
std::map<std::pair<std::string, bool>, Kept> kept_contexts;

// `insecure` is part of the key, so a context that checks nothing is never handed to a client that
// wants its server checked.
std::pair<std::string, bool> context_key(const ClientOptions& options) {
    return {options.ca_file.value_or(std::string()), options.insecure};
}

}  // namespace

std::shared_ptr<asio::ssl::context> kept_tls_context(const ClientOptions& options) {
    std::lock_guard lock(kept_mu);
    auto it = kept_contexts.find(context_key(options));
    // An entry of 24 hours or more counts as missing but stays until tls_context() replaces it.
    // Whoever still holds the old context keeps it alive by its shared pointer.
    if (it == kept_contexts.end() || Clock::now() - it->second.made >= kRootsKept) return nullptr;
    return it->second.context;
}

Result<std::shared_ptr<asio::ssl::context>, std::string> tls_context(const ClientOptions& options) {
    if (auto kept = kept_tls_context(options)) return kept;
    // Read outside the lock: loading the system's roots takes a while.
    const auto now = Clock::now();
    // The age counts from before the read, so a file changed during it is not taken as newer than
    // it is. Two threads that both miss both build a context, and the later store stays.
    auto made = make_context(options);
    // A failure is not kept: the next call reads the files again.
    if (!made) return made;
    std::lock_guard lock(kept_mu);
    kept_contexts[context_key(options)] = Kept{*made, now};
    return made;
}

void name_server(TlsStream& stream, const std::string& host, bool insecure) {
    SSL* ssl = stream.native_handle();
    boost::system::error_code ec;
    (void)asio::ip::make_address(host, ec);
    const bool address = !ec;
    // SNI carries host names only, so an address is not sent.
    if (!address) SSL_set_tlsext_host_name(ssl, host.c_str());
    if (insecure) return;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // "*.example.com" may still match, but a wildcard within a label, such as "w*.example.com",
    // does not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (address) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    }
}

std::string handshake_failure(TlsStream& stream, const std::string& host, const boost::system::error_code& ec) {
    // The verify result tells more than `ec`, which only says that the handshake broke, so it is
    // asked first.
    const long verified = SSL_get_verify_result(stream.native_handle());
    if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
    if (verified != X509_V_OK) return std::string("SSL certificate problem: ") + X509_verify_cert_error_string(verified);
    return "SSL connect error: " + ec.message();
}

// The category comes first because the value is a packed OpenSSL error only there; in another
// category the same number means something else.
bool refused_http1(const boost::system::error_code& ec) {
    return ec.category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL;
}

}  // namespace corvane::http::detail
