#include "corvane_tools/http/client_builder.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "corvane/config/text_file.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/fs.hpp"

namespace corvane::tools::http {
namespace {

constexpr std::string_view kLogTarget = "corvane_tools::http";
constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Empty when the block parses as one certificate, else the parser's text.
std::string certificate_error(const std::string& block) {
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())), &BIO_free);
    std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    if (cert) return {};
    return "invalid certificate";
}

// The system's trusted roots as PEM text, so that extra roots add to them.
std::string system_roots() {
    for (const char* path : {X509_get_default_cert_file(), "/etc/ssl/certs/ca-certificates.crt"}) {
        auto text = config::read_text_file(path);
        if (text) return std::move(*text);
    }
    return {};
}

std::optional<std::vector<std::string>> load_once() {
    auto path = platform::get_env("CORVANE_TLS_CA_FILE");
    if (!path) return std::nullopt;
    auto text = config::read_text_file(*path);
    if (!text) {
        log::warn(kLogTarget, "CORVANE_TLS_CA_FILE '" + *path + "': cannot read: " + text.error().message);
        return std::nullopt;
    }
    std::vector<std::string> certs;
    for (auto& block : pem_certificate_blocks(*text)) {
        if (auto error = certificate_error(block); !error.empty()) {
            log::warn(kLogTarget, "CORVANE_TLS_CA_FILE '" + *path + "': ignoring a PEM block: " + error);
            continue;
        }
        certs.push_back(std::move(block));
    }
    if (certs.empty()) {
        log::warn(kLogTarget, "CORVANE_TLS_CA_FILE '" + *path + "': no certificates loaded");
        return std::nullopt;
    }
    log::info(kLogTarget,
              "loaded " + std::to_string(certs.size()) + " extra TLS trust anchor(s) from '" + *path + "'");
    return certs;
}

}  // namespace

std::vector<std::string> pem_certificate_blocks(std::string_view text) {
    std::vector<std::string> blocks;
    std::string current;
    bool inside = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r' && eol < text.size()) line.remove_suffix(1);
        if (line.find(kBegin) != std::string_view::npos) {
            current.assign(line);
            current += '\n';
            inside = true;
        } else if (line.find(kEnd) != std::string_view::npos) {
            if (inside) {
                current.append(line);
                current += '\n';
                blocks.push_back(std::move(current));
                current.clear();
                inside = false;
            }
        } else if (inside) {
            current.append(line);
            current += '\n';
        }
        if (eol == text.size()) break;
        pos = eol + 1;
    }
    return blocks;
}

const std::optional<std::vector<std::string>>& load_extra_ca_certs() {
    static const std::optional<std::vector<std::string>> certs = load_once();
    return certs;
}

corvane::http::ClientOptions client_builder() {
    corvane::http::ClientOptions options;
    const auto& extra = load_extra_ca_certs();
    if (extra) {
        // The client takes one bundle file: the system roots and the extra ones.
        static const std::optional<std::string> bundle = [&]() -> std::optional<std::string> {
            std::string all = system_roots();
            if (!all.empty() && all.back() != '\n') all += '\n';
            for (const auto& cert : *extra) all += cert;
            const auto path = std::filesystem::temp_directory_path() /
                              ("corvane-trust-" + std::to_string(::getpid()) + ".pem");
            platform::FsError error;
            if (!platform::write_private_file(path, all, &error)) {
                log::warn(kLogTarget, "cannot write the TLS trust bundle " + path.string());
                return std::nullopt;
            }
            return path.string();
        }();
        options.ca_file = bundle;
        return options;
    }
    auto insecure = platform::get_env("CORVANE_TLS_INSECURE");
    if (insecure && (*insecure == "1" || *insecure == "true" || *insecure == "TRUE" || *insecure == "True"))
        options.insecure = true;
    return options;
}

}  // namespace corvane::tools::http
