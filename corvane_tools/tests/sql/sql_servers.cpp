#include "sql/sql_servers.hpp"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "corvane/platform/process.hpp"

namespace corvane::testkit {

namespace fs = std::filesystem;

namespace {

const char* kPgBin = "/usr/lib/postgresql/15/bin";

std::string run_text(const std::string& program, const std::vector<std::string>& args) {
    auto run = platform::run_process(program, args);
    if (!run) return "ERROR: " + run.error();
    if (run->exit_code != 0) return "ERROR: " + run->stderr_text + run->stdout_text;
    return run->stdout_text;
}

void chown_to(const fs::path& path, const struct passwd* user) {
    if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to " + user->pw_name);
}

}  // namespace

void SqlServer::start_with_retries(const std::function<void(const fs::path& root)>& start,
                                   const std::function<void()>& abandon) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
        error_.clear();
        try {
            start(dir_.path() / ("run" + std::to_string(attempt)));
            return;
        } catch (const std::exception& e) {
            error_ = e.what();
            abandon();
        }
    }
}

// ---- PostgreSQL ----

PostgresServer::PostgresServer() {
    if (!fs::exists(fs::path(kPgBin) / "initdb")) {
        unavailable_because("PostgreSQL is not installed (no " + std::string(kPgBin) + "/initdb)");
        return;
    }
    as_postgres_ = ::geteuid() == 0;
    if (as_postgres_ && !::getpwnam("postgres")) {
        unavailable_because("running as root, PostgreSQL needs the `postgres` user, and there is none");
        return;
    }
    start_with_retries(
        [this](const fs::path& root) {
            data_ = root / "data";
            sockets_ = root / "sockets";
            start();
        },
        [this] {
            stop_watchdog(watchdog_);
            end_group(server_, -1, SIGQUIT);
            server_ = -1;
        });
}

PostgresServer::~PostgresServer() {
    stop_watchdog(watchdog_);
    // A fast shutdown: connections the tests left open are cut.
    end_group(server_, -1, SIGINT);
}

void PostgresServer::start() {
    const fs::path root = data_.parent_path();
    fs::create_directories(root);
    fs::create_directories(sockets_);
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    std::vector<std::string> prefix;
    if (as_postgres_) {
        const struct passwd* pg = ::getpwnam("postgres");
        chown_to(root, pg);
        chown_to(sockets_, pg);
        prefix = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    }
    auto as_server_user = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
        return argv;
    };
    {
        std::vector<std::string> init = as_server_user({std::string(kPgBin) + "/initdb", "-D", data_.string(), "-U",
                                                        "admin", "--auth-local=trust", "--auth-host=scram-sha-256",
                                                        "--encoding=UTF8", "--locale=C", "--no-sync"});
        const std::string program = init.front();
        init.erase(init.begin());
        const std::string out = run_text(program, init);
        if (out.rfind("ERROR: ", 0) == 0) throw std::runtime_error("initdb failed: " + out);
    }
    port = unused_port();
    server_ = spawn_daemon(as_server_user({std::string(kPgBin) + "/postgres", "-D", data_.string(), "-p",
                                           std::to_string(port), "-k", sockets_.string(), "-c",
                                           "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c",
                                           "max_connections=60", "-c", "shared_buffers=16MB"}),
                           root / "server.log");
    if (server_ < 0) throw std::runtime_error("cannot start postgres");
    watchdog_ = start_watchdog("kill -QUIT \"-$1\"", {std::to_string(server_)}, root / "watchdog.out");
    if (!wait_until([&] { return accepts(port) || !running(server_); }) || server_ < 0)
        throw std::runtime_error("postgres did not start: " + read_file(root / "server.log"));
    auto sql = [&](const std::string& db, const std::string& text) {
        return run_text(std::string(kPgBin) + "/psql",
                        {"-h", sockets_.string(), "-p", std::to_string(port), "-U", "admin", "-d", db, "-v",
                         "ON_ERROR_STOP=1", "-q", "-c", text});
    };
    for (const std::string& step : {std::string("CREATE USER ") + kUser + " PASSWORD '" + kPassword + "'",
                                    std::string("CREATE DATABASE ") + kDatabase + " OWNER " + kUser}) {
        const std::string out = sql("postgres", step);
        if (out.rfind("ERROR: ", 0) == 0) throw std::runtime_error("postgres set-up failed: " + out);
    }
}

std::string PostgresServer::url() const {
    return "postgres://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(port) + "/" + kDatabase;
}

std::string PostgresServer::admin(const std::string& sql) const {
    return run_text(std::string(kPgBin) + "/psql", {"-h", sockets_.string(), "-p", std::to_string(port), "-U", "admin",
                                                    "-d", kDatabase, "-v", "ON_ERROR_STOP=1", "-q", "-A", "-t", "-c", sql});
}

// ---- MariaDB ----

MariaDbServer::MariaDbServer() {
    if (!fs::exists("/usr/sbin/mariadbd") || !fs::exists("/usr/bin/mariadb-install-db")) {
        unavailable_because("MariaDB is not installed (no /usr/sbin/mariadbd)");
        return;
    }
    start_with_retries(
        [this](const fs::path& root) {
            data_ = root / "data";
            socket_ = root / "mariadb.sock";
            start();
        },
        [this] {
            stop_watchdog(watchdog_);
            end_group(server_, -1, SIGKILL);
            server_ = -1;
        });
}

MariaDbServer::~MariaDbServer() {
    stop_watchdog(watchdog_);
    end_group(server_);
}

void MariaDbServer::start() {
    const fs::path root = data_.parent_path();
    fs::create_directories(root);
    const bool root_user = ::geteuid() == 0;
    // Its temporary tables in a folder of its own: what other tests do in
    // the shared temporary folder cannot touch them.
    const fs::path tmp = root / "tmp";
    fs::create_directories(tmp);
    std::vector<std::string> install{"--no-defaults", "--datadir=" + data_.string(), "--auth-root-authentication-method=normal",
                                     "--skip-test-db", "--skip-name-resolve", "--tmpdir=" + tmp.string()};
    if (root_user) install.push_back("--user=root");
    const std::string out = run_text("/usr/bin/mariadb-install-db", install);
    if (out.rfind("ERROR: ", 0) == 0) throw std::runtime_error("mariadb-install-db failed: " + out);
    port = unused_port();
    std::vector<std::string> argv{"/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + data_.string(),
                                  "--socket=" + socket_.string(), "--port=" + std::to_string(port),
                                  "--tmpdir=" + tmp.string(),
                                  "--bind-address=127.0.0.1", "--skip-name-resolve", "--skip-log-bin",
                                  "--pid-file=" + (root / "mariadb.pid").string(),
                                  "--log-error=" + (root / "error.log").string(), "--innodb-buffer-pool-size=16M",
                                  "--max-connections=60"};
    if (root_user) argv.push_back("--user=root");
    server_ = spawn_daemon(argv, root / "server.log");
    if (server_ < 0) throw std::runtime_error("cannot start mariadbd");
    watchdog_ = start_watchdog("kill -KILL \"-$1\"", {std::to_string(server_)}, root / "watchdog.out");
    if (!wait_until([&] { return accepts(port) || !running(server_); }) || server_ < 0)
        throw std::runtime_error("mariadbd did not start: " + read_file(root / "error.log") + read_file(root / "server.log"));
    const std::string setup = std::string("CREATE DATABASE ") + kDatabase + "; CREATE USER '" + kUser + "'@'%' IDENTIFIED BY '" +
                              kPassword + "'; GRANT ALL ON " + kDatabase + ".* TO '" + kUser + "'@'%';";
    const std::string made = run_text("/usr/bin/mariadb", {"--no-defaults", "-S", socket_.string(), "-u", "root", "-e", setup});
    if (made.rfind("ERROR: ", 0) == 0) throw std::runtime_error("mariadb set-up failed: " + made);
}

std::string MariaDbServer::url() const {
    return "mysql://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(port) + "/" + kDatabase;
}

std::string MariaDbServer::admin(const std::string& sql) const {
    return run_text("/usr/bin/mariadb", {"--no-defaults", "-S", socket_.string(), "-u", "root", "-N", "-B", kDatabase, "-e", sql});
}

}  // namespace corvane::testkit
