#include "corvane_tools/mailer/tls_trust.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>

#include "corvane/platform/run_blocking.hpp"
#include "corvane_tools/http/client_builder.hpp"

namespace corvane::tools::mailer {
namespace {

namespace ssl = boost::asio::ssl;

void add_extra_roots(ssl::context& context) {
    const auto& extra = http::load_extra_ca_certs();
    if (!extra) return;
    X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
    for (const auto& block : *extra) {
        std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())),
                                               &BIO_free);
        std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
        if (cert) X509_STORE_add_cert(store, cert.get());
    }
}

std::shared_ptr<ssl::context> make_context(bool with_roots) {
    try {
        auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
        context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        if (with_roots) {
            context->set_default_verify_paths();
            add_extra_roots(*context);
            context->set_verify_mode(ssl::verify_peer);
        }
        return context;
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

namespace {

std::once_flag trusted_once;
std::shared_ptr<ssl::context> trusted;
std::atomic<bool> trusted_ready{false};

void load_trusted() {
    std::call_once(trusted_once, [] { trusted = make_context(true); });
    trusted_ready.store(true, std::memory_order_release);
}

}  // namespace

boost::asio::awaitable<std::shared_ptr<ssl::context>> trusted_context() {
    if (!trusted_ready.load(std::memory_order_acquire)) {
        co_await platform::run_blocking(&load_trusted);
    }
    co_return trusted;
}

std::shared_ptr<ssl::context> plain_context() {
    static const std::shared_ptr<ssl::context> context = make_context(false);
    return context;
}

}  // namespace corvane::tools::mailer
