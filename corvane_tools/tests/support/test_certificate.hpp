#pragma once
// The TLS certificate of the test mail servers (SMTP and IMAP): one key and
// self-signed certificate for localhost and 127.0.0.1, made once per test
// process and trusted through CORVANE_TLS_CA_FILE (set when it is made).
#include <string>

#include "support/temp_dir.hpp"

namespace corvane::testkit {

struct TestCertificate {
    TempDir dir;
    std::string cert = dir.file("cert.pem");
    std::string key = dir.file("key.pem");
    std::string error;  // empty when the files were made

    TestCertificate();
};

const TestCertificate& test_certificate();

}  // namespace corvane::testkit
