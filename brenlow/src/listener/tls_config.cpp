// The TLS server settings from PEM files.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "brenlow/listener/http_listener.hpp"

namespace brenlow::listener {

namespace {

using corvane::Err;
using corvane::Result;

// One decoded section: the label from its BEGIN line and the raw bytes. The string is used as a
// byte buffer and may hold zero bytes.
struct PemSection {
    std::string name;
    std::string der;
};

// Describes the newest entry in this thread's OpenSSL error queue without removing it. Call it
// straight after the failing call, before any cleanup that could change or clear the queue.
std::string openssl_error() {
    const unsigned long code = ERR_peek_last_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

Result<std::string> read_file(const std::filesystem::path& path) {
    // Opening a stream is not guaranteed to set errno. Clearing it first means a nonzero value
    // afterwards belongs to this open, and zero selects the generic text.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        return Err{"failed to read " + path.string() + ": " + (err ? std::strerror(err) : "cannot open file")};
    }
    std::ostringstream out;
    out << in.rdbuf();
    // Only a read fault counts as an error here. An empty file passes as an empty string and is
    // refused later for holding no certificate or key.
    if (in.bad()) return Err{"failed to read " + path.string()};
    return out.str();
}

// Every PEM section of `text`, in order.
Result<std::vector<PemSection>> pem_sections(const std::string& text, const std::filesystem::path& path) {
    std::vector<PemSection> sections;
    // The BIO reads directly from the text without copying it, so the text must stay unchanged
    // until BIO_free.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (!bio) return Err{"out of memory reading " + path.string()};
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        // The check below reads the last queued error, so one left by earlier work must not be
        // mistaken for the outcome of this read.
        ERR_clear_error();
        if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
            const unsigned long code = ERR_peek_last_error();
            // Finding no further BEGIN line is how the reader reports the end of input. Any other
            // error means a damaged section.
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) break;
            std::string message = "malformed PEM section in " + path.string() + ": " + openssl_error();
            BIO_free(bio);
            return Err{message};
        }
        sections.push_back({name, std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length))});
        // PEM_read_bio allocates all three buffers on each success, and the caller has to free
        // them.
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    // Removes the "no start line" entry that ended the loop.
    ERR_clear_error();
    BIO_free(bio);
    return sections;
}

// Returns a key the caller must free, or null if the bytes do not parse. RSA and EC labels mean
// the traditional encodings; any other label is read as PKCS#8, so the caller filters the labels
// first. The d2i functions advance p, which is why it is a local pointer.
EVP_PKEY* decode_key(const PemSection& section) {
    const auto* p = reinterpret_cast<const unsigned char*>(section.der.data());
    const long length = static_cast<long>(section.der.size());
    if (section.name == "RSA PRIVATE KEY") return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length);
    if (section.name == "EC PRIVATE KEY") return d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, length);
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length);
    if (!info) return nullptr;
    EVP_PKEY* key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    return key;
}

// "h2" when the client offers it, else "http/1.1"; no protocol otherwise.
int select_protocol(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                    unsigned int in_length, void*) {
    // Each name is preceded by its length, as ALPN requires: 1+2+1+8 gives 12 bytes, and the
    // terminating zero is left out by sizeof minus 1. The order is the server's preference, so a
    // client listing http/1.1 before h2 still gets h2. It is static because the chosen pointer may
    // refer to it after the return.
    static const unsigned char kOffered[] = "\x02h2\x08http/1.1";
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, out_length, kOffered, sizeof(kOffered) - 1, in, in_length) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

// Reads and parses both files before creating OpenSSL objects, so the early returns have nothing
// to free. From the first certificate on, each error path must release the chain, and the key once
// it exists.
Result<std::shared_ptr<boost::asio::ssl::context>> load_tls_context(const std::filesystem::path& cert_file,
                                                                    const std::filesystem::path& key_file) {
    auto cert_text = read_file(cert_file);
    if (!cert_text) return Err{cert_text.error()};
    auto key_text = read_file(key_file);
    if (!key_text) return Err{key_text.error()};
    auto cert_sections = pem_sections(*cert_text, cert_file);
    if (!cert_sections) return Err{cert_sections.error()};
    auto key_sections = pem_sections(*key_text, key_file);
    if (!key_sections) return Err{key_sections.error()};

    std::vector<X509*> chain;
    auto free_chain = [&chain] {
        for (X509* cert : chain) X509_free(cert);
    };
    for (const auto& section : *cert_sections) {
        // Other sections are skipped, so a file that also holds the key still works.
        if (section.name != "CERTIFICATE") continue;
        const auto* p = reinterpret_cast<const unsigned char*>(section.der.data());
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(section.der.size()));
        if (!cert) {
            free_chain();
            return Err{"invalid certificate in " + cert_file.string()};
        }
        chain.push_back(cert);
    }
    if (chain.empty()) return Err{"no certificate found in " + cert_file.string()};

    // Points into key_sections, which must not change while this is in use.
    const PemSection* key_section = nullptr;
    int keys = 0;
    for (const auto& section : *key_sections) {
        if (section.name == "RSA PRIVATE KEY" || section.name == "PRIVATE KEY" || section.name == "EC PRIVATE KEY") {
            ++keys;
            key_section = &section;
        }
    }
    // Exactly one key is accepted: none or two give the same error. Sections with other labels,
    // such as EC PARAMETERS, are not counted.
    if (keys != 1) {
        free_chain();
        return Err{std::string("private key format not supported")};
    }
    EVP_PKEY* key = decode_key(*key_section);
    if (!key) {
        free_chain();
        return Err{"invalid private key in " + key_file.string()};
    }

    // The first certificate in the file must be the server's own; the ones after it are sent as
    // its chain.
    if (X509_check_private_key(chain.front(), key) != 1) {
        EVP_PKEY_free(key);
        free_chain();
        ERR_clear_error();
        return Err{"the private key in " + key_file.string() + " does not match the certificate"};
    }

    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    SSL_CTX* ctx = context->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Clients are not asked for a certificate.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    std::string failure;
    if (SSL_CTX_use_certificate(ctx, chain.front()) != 1) failure = "certificate not usable: " + openssl_error();
    // Starts at 1 because entry 0 was installed as the server's certificate. An earlier failure
    // skips the loop, so the first message is kept.
    for (std::size_t i = 1; failure.empty() && i < chain.size(); ++i)
        if (SSL_CTX_add1_chain_cert(ctx, chain[i]) != 1) failure = "certificate chain not usable: " + openssl_error();
    if (failure.empty() && SSL_CTX_use_PrivateKey(ctx, key) != 1)
        failure = "private key not usable: " + openssl_error();
    // The context took its own references to the key and certificates, so the local ones are
    // released on success and failure alike.
    EVP_PKEY_free(key);
    free_chain();
    ERR_clear_error();
    if (!failure.empty()) return Err{failure};
    SSL_CTX_set_alpn_select_cb(ctx, select_protocol, nullptr);
    return context;
}

}  // namespace brenlow::listener
