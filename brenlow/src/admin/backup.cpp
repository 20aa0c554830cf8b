/*
 * Writes a backup of the data and configuration folders into a new time-stamped folder and answers
 * with what it holds. The request handler settles which configuration folder is in use, then hands
 * the file work to a blocking call. That work snapshots the stores first, because the list of
 * stores it gets back tells the plain file copy which files to leave alone. The first error ends
 * the backup and becomes the answer's message.
 */
#include "brenlow/admin/backup.hpp"

#include <set>
#include <string>

#include "brenlow/admin/users.hpp"
#include "brenlow/server/admin_api.hpp"
#include "brenlow/server/blocking.hpp"
#include "corvane/config/config_dir.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/time_format.hpp"
#include "brenlow/config/source.hpp"
#include "corvane/async/rw_lock.hpp"

namespace brenlow::admin {
namespace {

namespace fs = std::filesystem;
using listener::HttpResponse;
using listener::http::status;

// "20270102T030405Z", with a counter when that folder exists.
fs::path new_folder(const fs::path& backups) {
    // The first 19 characters end at the seconds, so 2027-01-02T03:04:05 is kept and then loses
    // its dashes and colons.
    std::string stamp = corvane::util::format_rfc3339(corvane::platform::utc_now()).substr(0, 19);
    std::erase(stamp, '-');
    std::erase(stamp, ':');
    fs::path folder = backups / (stamp + "Z");
    // A second backup within the same second gets the ending "Z-1", the next one "Z-2".
    for (int n = 1; corvane::platform::path_exists(folder); ++n) folder = backups / (stamp + "Z-" + std::to_string(n));
    return folder;
}

// Whether `file` is a store's file or one of those beside it (its
// write-ahead log, journal, ...), which the snapshot took or must not take.
bool belongs_to_a_store(const fs::path& file, const std::vector<fs::path>& stores) {
    // The entries of `stores` must already be absolute and normalized in this same way, since
    // paths are compared as text and links are not resolved.
    const fs::path normal = fs::absolute(file).lexically_normal();
    for (const auto& store : stores) {
        if (normal.parent_path() != store.parent_path()) continue;
        const std::string name = normal.filename().string();
        const std::string own = store.filename().string();
        // The dot matters: a store "a.db" claims "a.db" and "a.db.wal", but not "a.db2".
        if (name == own || name.starts_with(own + ".")) return true;
    }
    return false;
}

// Copies the regular files below `from` to `to`, but those of stores;
// links are left out. Returns how many, or why it stopped.
corvane::Result<std::uint64_t> copy_folder(const fs::path& from, const fs::path& to, const std::vector<fs::path>& stores,
                                           const fs::path& skip) {
    std::uint64_t copied = 0;
    std::error_code ec;
    // A folder that does not exist counts as zero files, not as an error.
    if (!fs::is_directory(from, ec)) return copied;
    const fs::path skipped = fs::absolute(skip).lexically_normal();
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end;
    if (ec) return corvane::Err{"cannot read " + from.string() + ": " + ec.message()};
    for (; it != end; it.increment(ec)) {
        if (ec) return corvane::Err{"cannot read " + from.string() + ": " + ec.message()};
        const fs::path path = it->path();
        // The backups folder may lie below the folder being copied. Without this test the copy
        // would take in earlier backups and the one being written.
        if (fs::absolute(path).lexically_normal() == skipped) {
            it.disable_recursion_pending();
            continue;
        }
        // is_regular_file follows links, so a link to a file passes it and needs the separate
        // is_symlink test.
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || belongs_to_a_store(path, stores)) continue;
        // Keeps the path relative to `from`. Parent folders are made per copied file, so an empty
        // folder does not appear in the backup.
        const fs::path target = to / path.lexically_relative(from);
        corvane::platform::FsError err;
        if (!corvane::platform::create_dir_all(target.parent_path(), &err))
            return corvane::Err{"cannot make " + target.parent_path().string() + ": " + err.message};
        fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return corvane::Err{"cannot copy " + path.string() + ": " + ec.message()};
        ++copied;
    }
    return copied;
}

}  // namespace

corvane::Result<Backup> write_backup(const fs::path& backups, const fs::path& data_dir, const fs::path& config_dir) {
    Backup backup;
    backup.folder = new_folder(backups);
    corvane::platform::FsError err;
    if (!corvane::platform::create_dir_all(backup.folder, &err))
        return corvane::Err{"cannot make " + backup.folder.string() + ": " + err.message};
    auto stores = corvane::duckdb::snapshot_stores(backup.folder);
    if (!stores) return corvane::Err{stores.error()};
    backup.stores = std::move(*stores);
    std::vector<fs::path> store_files;
    // Same normal form as in belongs_to_a_store, which compares these paths with the files it
    // meets.
    for (const auto& s : backup.stores) store_files.push_back(fs::absolute(s.path).lexically_normal());
    for (const auto& [from, to] : {std::pair{data_dir, corvane::duckdb::place_in_copy(backup.folder, data_dir)},
                                   std::pair{config_dir, backup.folder / "config"}}) {
        // `backups` is passed as the folder to skip on both rounds, as either source may contain
        // it.
        auto copied = copy_folder(from, to, store_files, backups);
        if (!copied) return corvane::Err{copied.error()};
        backup.files += *copied;
    }
    return backup;
}

boost::asio::awaitable<HttpResponse> take_backup(std::shared_ptr<const admin::Services> services,
                                                 server::RequestContext& ctx) {
    if (auto refused = refuse_operator(ctx)) co_return *refused;
    fs::path config_dir = corvane::config::ConfigDir{}.root;
    // The default root stands unless a configuration source names a root of its own. The guard
    // ends with this block, so it is not held while files are copied.
    if (services->config_source) {
        auto guard = co_await services->config_source->read();
        if (!guard->root.empty()) config_dir = guard->root;
    }
    // Captures the path by value, so the work does not depend on this coroutine's local.
    auto work = [config_dir] { return write_backup(fs::path(kBackupsDir), fs::path(kDataDir), config_dir); };
    auto written = co_await server::run_blocking(std::move(work));
    if (!written) co_return server::error_body(status::internal_server_error, "backup failed: " + written.error());
    corvane::Json stores = corvane::Json::array();
    for (const auto& s : written->stores)
        stores.push_back(corvane::Json{{"bytes", s.bytes}, {"path", s.copy.string()}, {"store", s.store}});
    co_return server::json_response(status::ok, corvane::Json{{"files", written->files},
                                                            {"path", written->folder.string()},
                                                            {"stores", std::move(stores)}});
}

}  // namespace brenlow::admin
