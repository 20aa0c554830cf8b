#pragma once
// A TLS server context for the fake services of the tests: a fresh key and a
// self-signed certificate for one name or address, written to a file the
// client trusts (ClientOptions::ca_file).
#include <openssl/ssl.h>

#include <filesystem>
#include <string>

namespace corvane::testkit {

// `subject_alt_name` as OpenSSL writes it: "IP:127.0.0.1", "DNS:localhost".
// The caller frees the context (SSL_CTX_free).
SSL_CTX* self_signed_server_context(const std::filesystem::path& cert_file,
                                    const std::string& subject_alt_name = "IP:127.0.0.1");

}  // namespace corvane::testkit
