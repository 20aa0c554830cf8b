#include <filesystem>

#include "corvane/duckdb/canonical_key.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/memory.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/log/log.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/duckdb/recovering_open.hpp"
#include "core.hpp"
#include "duckdb/weak_registry.hpp"

namespace corvane {
namespace {

// One thread, as the event database: its one writer runs small statements,
// which worker threads only slow down. A checkpoint every 4 MB of log, as
// there: what was written since the last one stays in memory.
constexpr std::string_view kSettings = "SET threads = 1; SET checkpoint_threshold = '4MB';";

constexpr std::string_view kSchema = R"sql(
CREATE SEQUENCE IF NOT EXISTS messages_seq;
CREATE TABLE IF NOT EXISTS messages (
    id BIGINT PRIMARY KEY DEFAULT nextval('messages_seq'),
    scope TEXT NOT NULL,
    role TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'message',
    content TEXT NOT NULL,
    meta TEXT,
    created_at TIMESTAMP NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_messages_scope ON messages(scope, id);
CREATE TABLE IF NOT EXISTS message_tokens (
    scope TEXT NOT NULL,
    token TEXT NOT NULL,
    message_id BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_tokens_scope_token ON message_tokens(scope, token);
)sql";

// Files of earlier versions have no `kind` column.
constexpr std::string_view kAddKind = "ALTER TABLE messages ADD COLUMN IF NOT EXISTS kind TEXT";
constexpr std::string_view kFillKind = "UPDATE messages SET kind = 'message' WHERE kind IS NULL";

// The message stores' own registry: opens of one file share one connection
// and one writer.
duckdb::detail::WeakRegistry<MessageStore::Core>& core_registry() {
    static auto* r = new duckdb::detail::WeakRegistry<MessageStore::Core>();
    return *r;
}

}  // namespace

Result<void> MessageStore::Core::settings(duckdb::Connection& conn) {
    // Without a limit a database caches up to most of the machine's memory.
    const std::string limit = "SET memory_limit = " + duckdb::string_literal(duckdb::kStoreMemoryLimit);
    for (std::string_view batch : {kSettings, std::string_view(limit)})
        if (auto r = conn.execute_batch(batch); !r.ok()) return r;
    return {};
}

Result<std::shared_ptr<MessageStore>> MessageStore::open(const std::string& path, const std::optional<Purge>& first_purge) {
    const auto parent = std::filesystem::path(path).parent_path();
    platform::FsError fs_err;
    if (!parent.empty() && !platform::create_dir_all(parent, &fs_err)) return Err{fs_err.message};

    auto opened = core_registry().get_or_open(
        duckdb::canonical_key(path),
        [&]() -> Result<std::shared_ptr<Core>> {
            std::vector<std::string> work;
            if (first_purge) work.push_back(purge_batch(*first_purge));
            auto conn = duckdb::open_store_file(path, "message store", kMessageStoreTarget, work);
            if (!conn.ok()) return Err{conn.error()};
            std::optional<std::uint64_t> applied;
            {
                auto guard = conn.value()->lock();
                if (auto r = Core::settings(*guard); !r.ok()) return Err{r.error()};
                for (std::string_view batch : {kSchema, kAddKind, kFillKind})
                    if (auto r = guard->execute_batch(batch); !r.ok()) return Err{r.error()};
                if (auto r = duckdb::create_journal_mark(*guard); !r.ok()) return Err{r.error()};
                if (auto r = guard->execute_batch("CHECKPOINT"); !r.ok())
                    log::warn(kMessageStoreTarget, "message store checkpoint after DDL failed",
                              {{"path", path}, {"error", r.error()}});
                if (duckdb::journal_possible(path)) {
                    auto mark = duckdb::read_journal_mark(*guard);
                    if (!mark.ok()) return Err{mark.error()};
                    applied = mark.value();
                }
            }
            // The journal's messages that the database lacks are written here.
            return std::make_shared<Core>(std::move(conn.value()), path, applied);
        },
        [&](Core&) -> Result<void> {
            log::debug(kMessageStoreTarget, "message store opened", {{"path", path}});
            return {};
        });
    if (!opened.ok()) return Err{opened.error()};
    return std::shared_ptr<MessageStore>(new MessageStore(std::move(opened->conn)));
}

MessageStore::MessageStore(std::shared_ptr<Core> core) : core_(std::move(core)), db_(core_->db) {}

}  // namespace corvane
