/*
 * Builds the certificate by running openssl in the constructor and, on success only, exports its
 * path; a failure is kept in `error` rather than thrown.
 */
#include "support/test_certificate.hpp"

#include <sys/stat.h>

#include "corvane/platform/env.hpp"
#include "corvane/platform/process.hpp"

namespace corvane::testkit {

TestCertificate::TestCertificate() {
    ::chmod(dir.path().c_str(), 0755);
    auto run = platform::run_process(
        "openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    if (!run || run->exit_code != 0) error = "openssl failed: " + (run ? run->stderr_text : run.error());
    else platform::set_env("CORVANE_TLS_CA_FILE", cert);
}

const TestCertificate& test_certificate() {
    // A failed run is kept too: later calls return the same object without a retry.
    static const TestCertificate made;
    return made;
}

}  // namespace corvane::testkit
