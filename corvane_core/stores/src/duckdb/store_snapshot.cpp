/*
 * Remembers which store files are open and copies them into a folder on request.
 * record_store_file() notes a file with a weak pointer to its connection; live_files() turns the
 * notes that still have a connection into strong pointers, which snapshot_stores() uses to
 * checkpoint and copy each file.
 */
#include "corvane/duckdb/store_snapshot.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "corvane/duckdb/canonical_key.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/platform/fs.hpp"

namespace corvane::duckdb {
namespace {

namespace fs = std::filesystem;

struct Recorded {
    std::string path;
    std::string store;
    // Weak, so that a record does not keep a closed store's connection alive.
    std::weak_ptr<SharedConnection> conn;
};

struct Records {
    std::mutex mu;
    std::map<std::string, Recorded> files;  // by connection key
};

Records& records() {
    static auto* r = new Records();
    return *r;
}

struct Live {
    Recorded recorded;
    SharedConnectionPtr conn;
};

// Drops records whose connection is gone as it passes over them. The strong pointers returned keep
// the others open after the records' mutex is released, so slow copying does not block recording.
std::vector<Live> live_files() {
    std::vector<Live> out;
    auto& r = records();
    std::lock_guard lk(r.mu);
    for (auto it = r.files.begin(); it != r.files.end();) {
        if (auto conn = it->second.conn.lock()) {
            out.push_back(Live{it->second, std::move(conn)});
            ++it;
        } else {
            it = r.files.erase(it);
        }
    }
    return out;
}

}  // namespace

void record_store_file(const std::string& path, std::string_view store, const SharedConnectionPtr& conn) {
    if (path.empty() || path == kInMemoryPath || !conn) return;
    auto& r = records();
    std::lock_guard lk(r.mu);
    r.files[canonical_key(path)] = Recorded{path, std::string(store), conn};
}

// With folder /b and working directory /srv/app, both data/x.db and /srv/app/data/x.db go to
// /b/data/x.db, while /var/x.db goes to /b/outside/var/x.db.
fs::path place_in_copy(const fs::path& folder, const fs::path& file) {
    if (file.is_relative()) return folder / file.lexically_normal();
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec) {
        const fs::path inside = file.lexically_normal().lexically_relative(here);
        if (!inside.empty() && *inside.begin() != "..") return folder / inside;
    }
    return folder / "outside" / file.lexically_normal().relative_path();
}

Result<std::vector<StoreSnapshot>> snapshot_stores(const fs::path& folder) {
    std::vector<StoreSnapshot> out;
    for (auto& live : live_files()) {
        StoreSnapshot snap{live.recorded.store, live.recorded.path, place_in_copy(folder, live.recorded.path), 0};
        platform::FsError fs_err;
        if (!platform::create_dir_all(snap.copy.parent_path(), &fs_err))
            return Err{"cannot make " + snap.copy.parent_path().string() + ": " + fs_err.message};
        // Held from the checkpoint through the copy, so that no other user of this connection
        // writes in between.
        auto conn = live.conn->lock();
        // Brings the write-ahead log into the main file, which is the only one copied.
        if (auto r = conn->execute_batch("CHECKPOINT"); !r)
            return Err{live.recorded.store + " (" + live.recorded.path + "): cannot checkpoint: " + r.error()};
        std::error_code ec;
        fs::copy_file(live.recorded.path, snap.copy, fs::copy_options::overwrite_existing, ec);
        // The first failure ends the whole snapshot; copies already made stay in the folder.
        if (ec) return Err{live.recorded.store + " (" + live.recorded.path + "): cannot copy: " + ec.message()};
        snap.bytes = static_cast<std::uint64_t>(fs::file_size(snap.copy, ec));
        out.push_back(std::move(snap));
    }
    return out;
}

std::vector<std::string> recorded_store_files() {
    std::vector<std::string> out;
    for (auto& live : live_files()) out.push_back(live.recorded.path);
    return out;
}

}  // namespace corvane::duckdb
