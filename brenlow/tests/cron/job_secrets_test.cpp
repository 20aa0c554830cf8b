// An SMTP password is kept only in the stored form of a cron job; every
// shown, listed or logged form leaves it out. (The shown forms of an agent
// template, with its e-mail section, are tested in the server's tests.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/config/config_yaml.hpp"
#include "corvane/config/load.hpp"
#include "corvane/log/log.hpp"
#include "corvane/server_config/cron_file.hpp"

namespace job_secrets {
namespace {

using namespace corvane;
using namespace corvane::config;

constexpr const char* kSecret = "hunter2-7731";

TEST(Secrets, FailuresDoNotQuoteThePassword) {
    // An unquoted number is the wrong type for a password, so reading fails on the secret itself.
    // The third text gives smtp as a list, where the password is found by position, yet the error
    // must still name the field.
    const char* inputs[] = {
        "jobs:\n  - name: j\n    prompt: p\n    notify: [{type: email, to: t, smtp: {host: h, username: u, from: f, "
        "password: 98765432}}]\n",
        "jobs:\n  - name: j\n    prompt: p\n    notify: [{type: email, to: t, smtp: {host: h, username: u, from: f, "
        "password: 98765432.5}}]\n",
        "jobs:\n  - name: j\n    prompt: p\n    notify: [{type: email, to: t, smtp: [h, 25, u, 98765432, ~, f]}]\n",
    };
    for (const char* text : inputs) {
        auto file = config_yaml::read_cron_file(text);
        ASSERT_FALSE(file.ok());
        EXPECT_EQ(file.error().text().find("98765432"), std::string::npos) << file.error().text();
        EXPECT_NE(file.error().text().find("password: invalid type"), std::string::npos) << file.error().text();
    }
}

// Here the failure reaches the log and not the caller, who just gets no file, so the captured
// message is what must be free of the number.
TEST(Secrets, TheLoaderWarningDoesNotQuoteThePassword) {
    const auto path = (std::filesystem::temp_directory_path() / "corvane-secret-cron.yaml").string();
    std::ofstream(path) << "jobs:\n  - name: j\n    prompt: p\n    notify: [{type: email, to: t, smtp: {host: h, "
                           "username: u, from: f, password: 98765432}}]\n";
    log::ScopedCapture capture;
    EXPECT_FALSE(load_cron_file(path));
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would keep
    // the file.
    std::filesystem::remove(path);
    ASSERT_EQ(capture->records().size(), 1u);
    EXPECT_EQ(capture->records()[0].message.find("98765432"), std::string::npos) << capture->records()[0].message;
}

TEST(Secrets, JsonSyntaxErrorsDoNotQuoteTheInput) {
    // A raw control character is not allowed inside a JSON string. Parsing therefore stops right
    // behind the secret, the place where an error message that quotes nearby input would reveal
    // it.
    auto r = CronJobSpec::from_json_text(std::string("{\"name\":\"j\",\"prompt\":\"p\",\"notify\":[{\"password\":\"") +
                                         kSecret + "\x01\"}]}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text().find(kSecret), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace job_secrets
