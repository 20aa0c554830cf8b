// The FAQ cache's own fallback store and the move of pairs out of the older
// `qa_pairs` table.
#include "corvane/duckdb/collect.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/hooks/faq_cache.hpp"
#include "corvane/log/log.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/platform/fs.hpp"

namespace corvane::hooks {
namespace faq_cache {
namespace {

constexpr std::string_view kLegacySelect = "SELECT agent, question, answer FROM qa_pairs";
constexpr std::string_view kLegacyDrop = "DROP TABLE IF EXISTS qa_pairs; DROP SEQUENCE IF EXISTS qa_pairs_seq;";

// Stores every legacy row (replacing equal questions); the first failure.
Result<std::uint64_t, std::string> store_legacy_rows(MessageBackend& store, const std::vector<duckdb::FaqRow>& rows,
                                                     bool log_each) {
    // Counts rows, not distinct questions: two rows with the same agent and question add 2, though
    // the second replaces the first.
    std::uint64_t stored = 0;
    for (const auto& row : rows) {
        // The scope must match the one `store_pair` builds, or migrated pairs would sit apart from
        // new ones; agent `support` gives `faq:support`.
        const std::string scope = "faq:" + row.agent;
        auto replaced = store.replace_by_content(scope, "faq", "message", row.question, pair_meta(row.answer));
        if (!replaced.ok()) return Err{replaced.error()};
        if (log_each) log::debug(kFaqLogTarget, "faq_cache: migrated legacy Q&A pair", {{"scope", scope}});
        ++stored;
    }
    return stored;
}

}  // namespace

// Returns the number of rows moved. The file is renamed only after all rows are stored, so an
// error from the store leaves it in place for another attempt; a missing file counts as 0.
Result<std::uint64_t, std::string> migrate_legacy_file(const std::string& path, MessageBackend& store) {
    if (!platform::path_exists(path)) return std::uint64_t{0};
    std::vector<duckdb::FaqRow> rows;
    {
        // Connection, statement and result end with this block, so none of them still holds the
        // file when it is renamed.
        auto conn = duckdb::connect(path);
        if (!conn.ok()) return Err{conn.error()};
        auto select = conn->prepare(kLegacySelect);
        // A failed prepare is taken to mean there is no `qa_pairs` table, so there is nothing to
        // migrate and no error.
        if (!select.ok()) return std::uint64_t{0};
        auto result = select->execute();
        if (!result.ok()) return Err{result.error()};
        rows = duckdb::collect_faq_rows(*result);
        if (rows.empty()) return std::uint64_t{0};
        auto stored = store_legacy_rows(store, rows, false);
        if (!stored.ok()) return Err{stored.error()};
        (void)conn->execute_batch(faq_cache::kLegacyDrop);
    }
    const std::string retired = path + ".migrated";
    platform::FsError err;
    if (!platform::rename_path(path, retired, &err)) return Err{err.message};
    log::info(kFaqLogTarget, "legacy faq_cache file retired",
              {{"from", path}, {"to", retired}, {"migrated", rows.size()}});
    return static_cast<std::uint64_t>(rows.size());
}

}  // namespace faq_cache

// Opens the fallback store on first use and returns the one kept in `slot` after that. A failed
// open returns null and leaves `slot` empty, so the next call tries again.
std::shared_ptr<MessageBackend> FaqCacheHook::open_store() {
    return fallback_.with(std::shared_ptr<MessageBackend>{}, [&](std::shared_ptr<MessageBackend>& slot) {
        if (slot) return slot;
        const std::string& path = config_.db_path;
        std::vector<duckdb::FaqRow> rows;
        // Reads the old rows before `MessageStore` opens the same path; this connection ends with
        // the `if`. A failed connect or query just leaves `rows` empty.
        if (auto conn = duckdb::connect(path); conn.ok())
            if (auto result = conn->query(faq_cache::kLegacySelect); result.ok()) rows = duckdb::collect_faq_rows(*result);
        auto opened = MessageStore::open(path);
        if (!opened.ok()) {
            log::warn(kFaqLogTarget, "faq_cache: failed to open fallback store", {{"error", opened.error()}, {"path", path}});
            return std::shared_ptr<MessageBackend>{};
        }
        std::shared_ptr<MessageBackend> store = *opened;
        // The legacy table goes only once every one of its pairs is stored.
        if (!rows.empty() && faq_cache::store_legacy_rows(*store, rows, true).ok())
            if (auto conn = duckdb::connect(path); conn.ok()) (void)conn->execute_batch(faq_cache::kLegacyDrop);
        slot = store;
        return store;
    });
}

}  // namespace corvane::hooks
