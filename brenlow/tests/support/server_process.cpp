#include "server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace brenlow::testkit {

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& cwd, std::vector<std::string> args,
                             std::map<std::string, std::string> env, std::optional<std::uint64_t> open_files,
                             std::optional<std::uint64_t> soft_open_files)
    : out_(cwd / "server.stdout"), err_(cwd / "server.stderr") {
    std::vector<std::string> env_lines;
    for (const auto& [k, v] : env) env_lines.push_back(k + "=" + v);
    args.insert(args.begin(), BRENLOW_BIN);
    // Everything the child needs is made before the fork: the test's other
    // threads (a fake peer answering, say) may hold the allocator's lock at
    // that moment, and a child that allocates would then wait for it forever.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_lines) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (open_files) {
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*open_files);
            if (soft_open_files) limit.rlim_cur = static_cast<rlim_t>(*soft_open_files);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ServerProcess::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::string ServerProcess::stdout_text() const { return slurp(out_); }
std::string ServerProcess::stderr_text() const { return slurp(err_); }

namespace {

// Test programs run side by side, each picking ports of its own: two of them
// could pick the same free port before either server binds it, and one test
// would then talk to the other's server. A port is claimed with a lock on a
// file named after it, held until this test program ends; the lock goes with
// the process, however it ends.
bool claim(unsigned short port) {
    static const std::filesystem::path folder = std::filesystem::temp_directory_path() / "corvane-test-ports";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto file = folder / std::to_string(port);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return true;  // no folder to claim in: the bind check alone decides
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the claim lasts as long as the program
}

}  // namespace

unsigned short free_port() {
    // Below the kernel's ephemeral range (32768 and up): a port from that range
    // can be taken by any outgoing connection of a parallel test before the
    // server binds it. A random one that binds now and that no other test
    // program has claimed is free for the server.
    boost::asio::io_context io;
    static thread_local std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<unsigned> range(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<unsigned short>(range(pick));
        boost::system::error_code ec;
        boost::asio::ip::tcp::acceptor a(io);
        a.open(boost::asio::ip::tcp::v4(), ec);
        if (!ec) a.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec && claim(port)) return port;
    }
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

std::optional<std::pair<int, std::string>> http_get(unsigned short port, const std::string& target) {
    namespace http = boost::beast::http;
    try {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, "127.0.0.1");
        req.keep_alive(false);
        http::write(socket, req);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        return std::make_pair(static_cast<int>(res.result_int()), res.body());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool ServerProcess::wait_output(const std::string& text, std::chrono::milliseconds timeout, std::size_t times) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string out = stdout_text();
        std::size_t n = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        if (n >= times) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<std::string> HttpAnswer::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return std::nullopt;
}

std::size_t HttpAnswer::header_count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& [k, v] : headers) n += k == name;
    return n;
}

std::optional<HttpAnswer> http_request(unsigned short port, const std::string& method, const std::string& target,
                                       const std::vector<std::pair<std::string, std::string>>& headers,
                                       const std::string& body) {
    namespace http = boost::beast::http;
    try {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        http::request<http::string_body> req;
        req.version(11);
        req.method_string(method);
        req.target(target);
        req.set(http::field::host, "127.0.0.1");
        for (const auto& [k, v] : headers) req.insert(k, v);
        req.body() = body;
        if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
        req.keep_alive(false);
        http::write(socket, req);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        if (method == "HEAD") parser.skip(true);
        http::read(socket, buffer, parser);
        const auto& res = parser.get();
        HttpAnswer answer;
        answer.status = static_cast<int>(res.result_int());
        for (const auto& field : res) {
            std::string name(field.name_string());
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            answer.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        answer.body = res.body();
        return answer;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool wait_healthy(unsigned short port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = http_get(port, "/health");
        if (r && r->first == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace brenlow::testkit
