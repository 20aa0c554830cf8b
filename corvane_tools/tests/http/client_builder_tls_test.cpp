// The tools' client builder in real TLS handshakes with a server on
// 127.0.0.1 that presents a self-signed certificate. The extra roots are
// loaded once per process, so each case runs in a probe process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "corvane/http/client.hpp"
#include "corvane_tools/http/client_builder.hpp"
#include "support/loopback_socket.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace {

using namespace corvane;

// Runs a program and waits for it; its exit status.
int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void make_certificate(const std::filesystem::path& dir, const std::string& name) {
    ASSERT_EQ(run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                           (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string()}),
              0);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// openssl's test server, answering every request with a page.
class TlsServer {
public:
    explicit TlsServer(const std::filesystem::path& dir) {
        auto socket = corvane::testkit::listen_on_loopback("tls probe", 1);
        port_ = socket.port;
        ::close(socket.fd);  // the server binds the port itself
        const std::string cert = (dir / "server.pem").string();
        const std::string key = (dir / "server.key").string();
        std::vector<std::string> args{"openssl", "s_server", "-quiet",  "-accept", std::to_string(port_),
                                      "-cert",   cert,       "-key",    key,       "-www"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnp(&pid_, "openssl", nullptr, nullptr, argv.data(), environ);
        for (int i = 0; i < 500 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~TlsServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    bool listening() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// In a probe process: one GET through a client made from the builder, with
// the variables its parent set. Exit 0 when the handshake and the answer
// succeed, 1 when the request fails.
[[noreturn]] void probe(const std::string& url) {
    auto options = tools::http::client_builder();
    options.timeout = std::chrono::seconds(20);
    const corvane::http::Client client(std::move(options));
    corvane::http::Request request;
    request.url = url;
    auto response = corvane::testkit::run(client.send(request));
    std::_Exit(response && response->status == 200 ? 0 : 1);
}

// Runs this test program as a probe with the given settings; its exit code.
int run_probe(const std::string& url, const char* ca_file, const char* insecure) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("CORVANE_TLS_")) env.emplace_back(entry);
    }
    env.push_back("CORVANE_TEST_TLS_PROBE_URL=" + url);
    if (ca_file) env.push_back(std::string("CORVANE_TLS_CA_FILE=") + ca_file);
    if (insecure) env.push_back(std::string("CORVANE_TLS_INSECURE=") + insecure);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ClientBuilderTlsProbe.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The probe itself: does something only when a test below starts it.
TEST(ClientBuilderTlsProbe, Run) {
    const char* url = std::getenv("CORVANE_TEST_TLS_PROBE_URL");
    if (!url) GTEST_SKIP() << "runs only as a probe process of ClientBuilderTls";
    probe(url);
}

TEST(ClientBuilderTls, ExtraRootsAndInsecureSwitch) {
    corvane::testkit::TempDir dir;
    make_certificate(dir.path(), "server");
    make_certificate(dir.path(), "other");
    const std::string server = read_file(dir.path() / "server.pem");
    const std::string other = read_file(dir.path() / "other.pem");
    const std::string trusted = dir.write("trusted.pem", "# comment\r\n" + server + "\nbetween\n" + other).string();
    const std::string unrelated = dir.write("unrelated.pem", other).string();
    const std::string garbled = dir.write("garbled.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n"
                                                         "-----END CERTIFICATE-----\n")
                                    .string();
    const std::string absent = (dir.path() / "absent.pem").string();
    TlsServer tls(dir.path());
    const std::string url = tls.url();

    struct Case {
        const char* ca_file;
        const char* insecure;
        int exit_code;
    } cases[] = {
        {nullptr, nullptr, 1},                  // the system roots do not know the server
        {trusted.c_str(), nullptr, 0},          // an extra root beside the system ones
        {nullptr, "true", 0},                   // no verification
        {nullptr, "1", 0},
        {nullptr, "yes", 1},
        {nullptr, "TRUE ", 1},
        {unrelated.c_str(), "true", 1},         // extra roots in force: the switch is not read
        {garbled.c_str(), "True", 0},           // no certificate loaded: the switch applies
        {absent.c_str(), nullptr, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_probe(url, c.ca_file, c.insecure), c.exit_code)
            << (c.ca_file ? c.ca_file : "-") << " / " << (c.insecure ? c.insecure : "-");
    }
}
