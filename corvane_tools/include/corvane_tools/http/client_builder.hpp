#pragma once
// The starting point of every tool's outbound HTTP client, so that the
// operator's TLS trust settings apply to all of them: extra roots from the
// PEM file named by CORVANE_TLS_CA_FILE (read once per process, trusted
// beside the system roots), or else no certificate checks when
// CORVANE_TLS_INSECURE is "1", "true", "TRUE" or "True". Callers set their
// own time-outs and build the client.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/http/client.hpp"

namespace corvane::tools::http {

// The certificate blocks of a PEM text, each "-----BEGIN CERTIFICATE-----"
// line to its "-----END CERTIFICATE-----" line, every line ending in "\n".
std::vector<std::string> pem_certificate_blocks(std::string_view text);

// The extra trust anchors (PEM, one block per certificate), loaded on the
// first call; nothing when the file is unset, unreadable or holds none.
const std::optional<std::vector<std::string>>& load_extra_ca_certs();

corvane::http::ClientOptions client_builder();

}  // namespace corvane::tools::http
