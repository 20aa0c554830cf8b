/*
 * Builds a P-256 key and a certificate signed with it, writes the certificate as PEM for a client
 * to trust, and returns a TLS server context holding both.
 */
#include "support/self_signed.hpp"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <utility>

namespace corvane::testkit {

SSL_CTX* self_signed_server_context(const std::filesystem::path& cert_file, const std::string& subject_alt_name) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
    X509_set_pubkey(cert, key);
    const std::string common_name = subject_alt_name.substr(subject_alt_name.find(':') + 1);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // Issuer equal to subject makes the certificate its own root, matching CA:TRUE below.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {{NID_subject_alt_name, subject_alt_name.c_str()},
                                                      {NID_basic_constraints, "critical,CA:TRUE"}};
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers the names, dates and extensions, so signing comes after all of them are
    // set.
    X509_sign(cert, key, EVP_sha256());
    BIO* out = BIO_new_file(cert_file.c_str(), "w");
    PEM_write_bio_X509(out, cert);
    BIO_free(out);

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    // The context holds its own references to certificate and key, so these can be released.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

}  // namespace corvane::testkit
