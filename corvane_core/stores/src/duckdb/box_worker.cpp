// The worker side of the box: one database, opened and confined once, then
// each call on a connection of its own.
#include <csignal>
#include <cerrno>
#include <filesystem>
#include <unistd.h>

#include "corvane/duckdb/access.hpp"
#include "corvane/duckdb/box.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/duckdb/model_sql.hpp"
#include "corvane/duckdb/outside_files.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/path_rules_json.hpp"
#include "corvane/platform/sandbox.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/json_write.hpp"
#include "index_check.hpp"

namespace corvane::duckdb {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxLine = std::size_t{64} << 20;
// Descriptors a worker may hold: its database, spill files and what a glob opens.
constexpr std::uint64_t kOpenFiles = 1024;

// Lines of one descriptor.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line without its end; nothing at the end of the input, or
    // after a line longer than kMaxLine.
    std::optional<std::string> next() {
        for (;;) {
            if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                scanned_ = 0;
                return line;
            }
            scanned_ = buffer_.size();
            if (buffer_.size() > kMaxLine) return std::nullopt;
            char chunk[65536];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;
};

bool write_all(int fd, std::string text) {
    text += '\n';
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

Json failure(const std::string& error) { return Json{{"error", error}, {"ok", false}}; }

Json failure(const ModelSqlError& error) {
    Json out = failure(error.message);
    if (error.statement_kind) out["refused"] = "statement";
    return out;
}

// Where the worker reads and writes: the database's folder and the allowed
// folders; and what the system lets it read (its libraries, the time zones,
// what DuckDB reads of the machine's limits).
platform::SandboxPlan plan_for(const BoxSpec& spec) {
    platform::SandboxPlan plan;
    if (spec.path != kInMemoryPath) {
        std::error_code ec;
        const fs::path folder = fs::absolute(fs::path(spec.path), ec).parent_path();
        plan.read_write.push_back(folder);
    }
    for (const auto& dir : spec.allowed_directories) plan.read_write.push_back(platform::rule_path(dir));
    plan.read_only = {"/usr", "/lib", "/lib64", "/etc/localtime", "/sys/fs/cgroup", "/sys/devices/system/cpu",
                      "/proc/sys/vm/overcommit_memory", "/dev/null", "/dev/zero", "/dev/urandom"};
    // This process's own entries (what /proc/self leads to now), not another's.
    std::error_code ec;
    if (auto self = fs::read_symlink("/proc/self", ec); !ec) plan.read_only.push_back(fs::path("/proc") / self);
    return plan;
}

struct Box {
    std::shared_ptr<Database> db;
};

// Opens and confines the database; the answer to the first line.
Result<Json> open_box(const BoxSpec& spec, Box& box) {
    Json sandbox = Json{{"abi", platform::landlock_abi()}, {"files", false}, {"network", false}};
    if (spec.path != kInMemoryPath && !spec.read_only_file) {
        const auto parent = fs::path(spec.path).parent_path();
        platform::FsError err;
        if (!parent.empty() && !platform::create_dir_all(parent, &err)) return Err{err.message};
    }
    // Before any thread is made: the kernel confines those made afterwards.
    if (spec.sandbox) {
        auto entered = platform::enter_sandbox(plan_for(spec));
        if (!entered) return Err{"cannot confine the worker: " + entered.error()};
        sandbox = Json{{"abi", entered->abi}, {"files", entered->files}, {"network", entered->network}};
    }
    if (auto limited = platform::limit_process(kOpenFiles, 0); !limited) return Err{limited.error()};
    auto db = open_database(spec.path, spec.read_only_file ? AccessMode::ReadOnly : AccessMode::ReadWrite);
    if (!db) return Err{db.error()};
    auto setup = Connection::open(*db);
    if (!setup) return Err{setup.error()};
    if (!spec.read_only_file)
        for (const auto& text : spec.init)
            if (auto r = setup->execute_batch(text); !r) return Err{"init failed: " + r.error()};
    SharedConnection shared(std::move(*setup));
    const platform::PathRules rules = spec.rules;
    if (auto confined = confine_outside_files(shared, [rules] { return rules; }, spec.allowed_directories); !confined)
        return Err{confined.error()};
    // What every connection of the worker runs with, then no change to it.
    auto conn = shared.lock();
    const std::string settings = "SET GLOBAL memory_limit = " + string_literal(std::to_string(spec.memory_limit_mb) + "MB") +
                                 "; SET GLOBAL threads = " + std::to_string(spec.threads) +
                                 "; SET GLOBAL disabled_optimizers = 'statistics_propagation'"
                                 "; SET GLOBAL autoinstall_known_extensions = false"
                                 "; SET GLOBAL autoload_known_extensions = false";
    if (auto set = conn->execute_batch(settings); !set) return Err{"cannot configure the database: " + set.error()};
    (void)conn->execute_batch("SET GLOBAL TimeZone = 'UTC'");  // absent without the time-zone extension
    if (auto locked = conn->execute_batch("SET GLOBAL lock_configuration = true"); !locked)
        return Err{"cannot lock the configuration: " + locked.error()};
    box.db = std::move(*db);
    return Json{{"ok", true}, {"sandbox", std::move(sandbox)}};
}

std::optional<std::string> text_member(const Json& call, const char* key) {
    auto it = call.find(key);
    if (it == call.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Json rows_json(QueryRows rows) {
    Json columns = Json::array();
    for (auto& c : rows.columns) columns.push_back(std::move(c));
    Json list = Json::array();
    for (auto& r : rows.rows) list.push_back(std::move(r));
    return Json{{"columns", std::move(columns)}, {"has_more", rows.has_more}, {"ok", true}, {"rows", std::move(list)}};
}

// The "check" call: the file read whole, as the server's own start-up would
// read it, and what the store's start-up does first (`work`, statement
// batches), so that any damage shows here, in this process, and never in
// the server's: the open has replayed the write-ahead log; every column of
// every table is read to its end (DuckDB checks each block it reads against
// its checksum) a chunk at a time within the memory limit; every index is
// walked whole (index_check.hpp); then the work runs and commits (a commit
// is where DuckDB takes deleted rows out of the indexes); last a checkpoint
// writes what the replayed log and the work changed, as the server's open
// would (nothing to do, and no time, for a file closed cleanly and left
// unchanged).
Json check_file(Box& box, const Json& call) {
    auto conn = Connection::open(box.db, Connection::Setup::Instance);
    if (!conn) return failure(conn.error());
    std::vector<std::string> work;
    if (auto it = call.find("work"); it != call.end() && it->is_array())
        for (const auto& w : *it)
            if (w.is_string()) work.push_back(w.get<std::string>());
    std::vector<std::string> tables;
    {
        auto listed = conn->query(
            "SELECT schema_name, table_name FROM duckdb_tables() "
            "WHERE database_name = current_database() AND NOT temporary ORDER BY 1, 2");
        if (!listed) return failure(listed.error());
        while (listed->next()) {
            auto schema = listed->text(0);
            auto table = listed->text(1);
            if (schema && table) tables.push_back(quoted_name(*schema) + "." + quoted_name(*table));
        }
        if (listed->fetch_error()) return failure(*listed->fetch_error());
    }
    std::uint64_t rows = 0;
    for (const auto& table : tables) {
        auto statement = conn->prepare("SELECT * FROM " + table);
        if (!statement) return failure(statement.error());
        auto read = statement->execute_streaming();
        if (!read) return failure(read.error());
        while (read->next()) ++rows;
        if (read->fetch_error()) return failure(*read->fetch_error());
    }
    if (auto r = detail::read_indexes_whole(*conn); !r) return failure(r.error());
    for (const auto& batch : work)
        if (auto r = conn->execute_batch(batch); !r) return failure(r.error());
    if (auto r = conn->execute_batch("CHECKPOINT"); !r) return failure(r.error());
    return Json{{"ok", true}, {"rows", rows}, {"tables", tables.size()}};
}

// One call, on a connection of its own: what it sets or makes for itself ends with it.
Json serve_call(Box& box, const Json& call) {
    if (!call.is_object()) return failure("a call of an unknown form");
    const auto op = text_member(call, "op");
    if (!op) return failure("a call without an operation");
    if (*op == "open") return Json{{"ok", true}};  // it is: a call of the tool's own failure waits for that alone
    if (*op == "check") return check_file(box, call);
    auto conn = Connection::open(box.db, Connection::Setup::Instance);
    if (!conn) return failure(conn.error());
    if (*op == "query" || *op == "execute") {
        const auto sql = text_member(call, "sql");
        if (!sql) return failure("argument 'sql' is required");
        if (*op == "execute") {
            auto changed = run_model_execute(*conn, *sql);
            if (!changed) return failure(changed.error());
            return Json{{"changed", *changed}, {"ok", true}};
        }
        const auto limit = call.contains("limit") && call["limit"].is_number_unsigned() ? call["limit"].get<std::uint64_t>() : 100;
        const bool read_only = call.contains("read_only") && call["read_only"].is_boolean() && call["read_only"].get<bool>();
        auto rows = run_model_query(*conn, *sql, static_cast<std::size_t>(limit), read_only);
        if (!rows) return failure(rows.error());
        return rows_json(std::move(*rows));
    }
    if (*op == "schema") {
        SharedConnection shared(std::move(*conn));
        auto text = describe_schema(shared, text_member(call, "table"));
        if (!text) return failure(text.error());
        return Json{{"ok", true}, {"text", std::move(*text)}};
    }
    return failure("unknown operation '" + *op + "'");
}

}  // namespace

Json box_spec_to_json(const BoxSpec& spec) {
    return Json{{"allowed_directories", spec.allowed_directories},
                {"init", spec.init},
                {"memory_limit_mb", spec.memory_limit_mb},
                {"path", spec.path},
                {"read_only_file", spec.read_only_file},
                {"rules", platform::path_rules_to_json(spec.rules)},
                {"sandbox", spec.sandbox},
                {"threads", spec.threads}};
}

Result<BoxSpec> box_spec_from_json(const Json& value) {
    auto bad = [] { return Err{std::string("a database of an unknown form")}; };
    if (!value.is_object() || !value.contains("path") || !value["path"].is_string()) return bad();
    BoxSpec spec;
    spec.path = value["path"].get<std::string>();
    auto texts = [&](const char* key, std::vector<std::string>& out) {
        auto it = value.find(key);
        if (it == value.end()) return true;
        if (!it->is_array()) return false;
        for (const auto& t : *it) {
            if (!t.is_string()) return false;
            out.push_back(t.get<std::string>());
        }
        return true;
    };
    if (!texts("init", spec.init) || !texts("allowed_directories", spec.allowed_directories)) return bad();
    auto flag = [&](const char* key, bool fallback) {
        auto it = value.find(key);
        return it != value.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    auto number = [&](const char* key, std::uint64_t fallback) {
        auto it = value.find(key);
        return it != value.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : fallback;
    };
    spec.read_only_file = flag("read_only_file", false);
    spec.sandbox = flag("sandbox", true);
    spec.memory_limit_mb = number("memory_limit_mb", spec.memory_limit_mb);
    spec.threads = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, number("threads", spec.threads)));
    auto rules = platform::path_rules_from_json(value.value("rules", Json::object()));
    if (!rules) return Err{rules.error()};
    spec.rules = std::move(*rules);
    return spec;
}

int serve_box(int in_fd, int out_fd) {
    // A write past the file-size limit fails the statement instead of ending the worker.
    std::signal(SIGXFSZ, SIG_IGN);
    // A fault (DuckDB's, on a damaged file) ends the worker by its signal,
    // which the store check takes for damage: also in a build whose address
    // checker would catch it and exit with a status instead.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(fault, SIG_DFL);
    LineReader lines(in_fd);
    auto first = lines.next();
    if (!first) return 1;
    Box box;
    auto parsed = read_json(*first);
    auto spec = parsed ? box_spec_from_json(*parsed) : Result<BoxSpec>(Err{std::string("a database of an unknown form")});
    if (!spec) {
        write_all(out_fd, to_json_text(failure(spec.error())));
        return 1;
    }
    auto opened = open_box(*spec, box);
    if (!opened) {
        write_all(out_fd, to_json_text(failure(opened.error())));
        return 1;
    }
    if (!write_all(out_fd, to_json_text(*opened))) return 1;
    while (auto line = lines.next()) {
        Json answer;
        try {
            auto call = read_json(*line);
            answer = call ? serve_call(box, *call) : failure("a call that is no JSON text");
        } catch (const std::exception& e) {
            answer = failure(e.what());
        }
        if (!write_all(out_fd, to_json_text(answer))) return 1;
    }
    return 0;
}

}  // namespace corvane::duckdb
