// DuckDB's file opening routed through the path guard. DuckDB's C API has
// no way to stand between an instance and its files, so this one source of
// the layer uses DuckDB's C++ interface (the prebuilt library exports it;
// the build checks that headers and library are one release): a file
// system of its own, registered in the instance's virtual file system as
// the one for every path, that opens outside files through the guard and
// hands DuckDB's local file system the name of exactly what the guard
// opened (/proc/self/fd/N).
#include "corvane/duckdb/outside_files.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "client_context.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/util/json.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/file_opener.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/common/open_file_info.hpp"

namespace dd = ::duckdb;

namespace corvane::duckdb {
namespace {

namespace fs = std::filesystem;

// An instance's number is appended, giving for example "corvane_path_guard#3". guard_id() reads it
// back, which is how a connection leads to its instance's policy.
constexpr std::string_view kName = "corvane_path_guard#";
// A pattern may look at this many names in all, and go this deep with "**".
constexpr std::size_t kGlobEntries = 100000;
constexpr std::size_t kGlobDepth = 64;

// The rules and own files of one instance.
struct Policy {
    // This list and the next are filled before the file system is registered and do not change
    // afterwards, so own() reads them without the mutex.
    std::vector<std::string> own_files;    // the databases and their write-ahead logs
    std::vector<std::string> own_folders;  // the temporary folder, ending in "/"

    // Guards `rules` and `confined`, which may change while other threads open files.
    std::mutex mu;
    OutsideRules rules;  // empty: the process's
    // Set by the first confine() and not cleared, so later calls cannot replace the rules.
    bool confined = false;

    // Paths are compared as text. With the folder "/db/tmp/", both "/db/tmp/a" and "/db/tmp"
    // itself count as own, but "/db/tmpx" does not, thanks to the slash at the folder's end.
    bool own(const std::string& path) const {
        for (const auto& file : own_files)
            if (path == file) return true;
        for (const auto& folder : own_folders)
            if (path.rfind(folder, 0) == 0 || path + "/" == folder) return true;
        return false;
    }
};

// A static inside a function is built at its first use, so this works even when called while other
// globals are still being set up.
std::mutex& defaults_mutex() {
    static std::mutex m;
    return m;
}

OutsideRules& default_rules() {
    static auto* rules = new OutsideRules();  // never destroyed: instances close while the process exits
    return *rules;
}

// The instance's own rules come first, then the process's, and with neither set every path is
// allowed. The function is copied under the lock and called after the lock is released, because it
// is a caller's code and could itself call set_outside_rules().
platform::PathRules rules_of(Policy& policy) {
    OutsideRules rules;
    {
        std::lock_guard lock(policy.mu);
        rules = policy.rules;
    }
    if (!rules) {
        std::lock_guard lock(defaults_mutex());
        rules = default_rules();
    }
    // Called anew for each file operation, so rules whose answer changes take effect at the next
    // one.
    if (rules) return rules();
    platform::PathRules anywhere;
    anywhere.anywhere = true;
    return anywhere;
}

// The instances' policies by the number in their file system's name.
struct Policies {
    std::mutex mu;  // also held while a file system is registered
    // Weak, because the instance's file system owns its policy. When the instance goes, the entry
    // expires, and guard_instance() sweeps it out later.
    std::map<std::uint64_t, std::weak_ptr<Policy>> by_id;
    // Numbers only go up, so a new instance does not get the number of one that has closed.
    std::uint64_t next = 1;
};

Policies& policies() {
    static auto* p = new Policies();  // never destroyed, as above
    return *p;
}

// A path as DuckDB's local file system takes it: "~" expanded, a file: URL
// made a path.
std::string local_path(const std::string& path, dd::optional_ptr<dd::FileOpener> opener) {
    // Decisions need the path the local file system would really use, or "~/x" and "file:/x" would
    // be judged as relative names. The result is for deciding; callers keep the path as given for
    // messages and for DuckDB.
    std::string p = dd::FileSystem::ExpandPath(path, opener);
    if (p.rfind("file:/", 0) != 0) return p;
    if (p.size() <= 6 || p[6] != '/') return p.substr(5);         // file:/x
    if (p.size() > 7 && p[7] == '/') return p.substr(7);          // file:///x
    if (p.compare(7, 10, "localhost/") == 0) return p.substr(16);  // file://localhost/x
    return p;
}

// Whether a path names a service rather than a file ("s3://bucket/x").
bool is_address(const std::string& path) {
    const auto colon = path.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = path[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') ||
                                                                                     c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

// These are the characters that begin a wildcard. A name that really contains one is treated as a
// pattern too.
bool has_glob(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

// For paths the rules do not allow. The exception type differs from fail()'s, so DuckDB and its
// callers can tell a refusal from a disk error.
[[noreturn]] void refuse(std::string_view what, const std::string& path, const std::string& why) {
    throw dd::PermissionException(std::string(what) + " \"" + path + "\": " + why);
}

// For operations that were allowed but did not succeed, such as opening a file that does not
// exist.
[[noreturn]] void fail(std::string_view what, const std::string& path, const std::string& why) {
    throw dd::IOException(std::string(what) + " \"" + path + "\": " + why);
}

// Tests the converted path but names the given one in the message, since that is what the user
// wrote.
void check_not_address(const std::string& given, const std::string& path) {
    if (is_address(path)) refuse("Cannot open", given, "only files on this machine are opened, no address");
}

// The flags DuckDB's local file system reopens a file the guard opened
// with: the same, less what making it was about (the guard made it).
dd::FileOpenFlags reopen_flags(dd::FileOpenFlags flags) {
    using F = dd::FileOpenFlags;
    // Built up from zero, so a flag not copied below is dropped. Asking again for exclusive
    // creation would fail because the file now exists, and asking to overwrite would truncate it a
    // second time.
    dd::idx_t bits = 0;
    if (flags.OpenForReading()) bits |= F::FILE_FLAGS_READ;
    if (flags.OpenForWriting()) bits |= F::FILE_FLAGS_WRITE;
    if (flags.DirectIO()) bits |= F::FILE_FLAGS_DIRECT_IO;
    if (flags.OpenForAppending()) bits |= F::FILE_FLAGS_APPEND;
    if (flags.RequireParallelAccess()) bits |= F::FILE_FLAGS_PARALLEL_ACCESS;
    if (flags.MultiClientAccess()) bits |= F::FILE_FLAGS_MULTI_CLIENT_ACCESS;
    if (flags.DisableLogging()) bits |= F::FILE_FLAGS_DISABLE_LOGGING;
    return F(bits, flags.Lock(), flags.Compression());
}

// An empty `dir` stands for the current folder and adds nothing, so relative patterns give
// relative matches: "" and "a" make "a", "/" and "a" make "/a", "x" and "a" make "x/a".
std::string joined(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// A pattern's matches through guarded listings: folders the rules refuse
// are passed over, as are files they refuse.
class GuardedGlob {
public:
    GuardedGlob(const platform::PathRules& rules, std::vector<std::string> parts)
        : rules_(rules), parts_(std::move(parts)) {}

    // Begins at part `first` below `base`. Sorting gives matches a fixed order whatever order
    // folders are listed in, and lets unique() drop repeats. The results are moved out, so one
    // object serves one run.
    std::vector<std::string> run(const std::string& base, std::size_t first) {
        walk(base, first, 0);
        std::sort(found_.begin(), found_.end());
        found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
        return std::move(found_);
    }

private:
    // Opening is the test: a path counts as a match when the guard would open it now. The opened
    // file is not kept. DuckDB opens the match again through OpenFile(), where the rules are
    // applied anew.
    void file(const std::string& path) {
        if (platform::open_permitted_file(path, rules_)) found_.push_back(path);
    }

    std::vector<platform::GuardedEntry> list(const std::string& dir) {
        auto entries = platform::list_permitted_dir(dir.empty() ? "." : dir, rules_);
        // A folder that is refused, missing or unreadable simply has no entries, so one such
        // folder does not fail the whole pattern.
        if (!entries) return {};
        // Counts names looked at, not matches, added up over all the folders of a run. A total of
        // 100000 passes and 100001 throws, which bounds the work of a pattern that matches little
        // in a huge tree.
        seen_ += entries->size();
        if (seen_ > kGlobEntries)
            throw dd::IOException("the pattern reaches more than " + std::to_string(kGlobEntries) + " names");
        return std::move(*entries);
    }

    // Everything below `dir` (at most kGlobDepth deep): its files when
    // `files`, else its folders, `dir` itself among them.
    void crawl(const std::string& dir, std::size_t index, std::size_t depth, bool files) {
        // A depth of 64 is still listed and 65 is not. Deeper folders are left out without an
        // error.
        if (depth > kGlobDepth) return;
        if (!files) walk(dir, index + 1, depth);
        for (const auto& entry : list(dir)) {
            const std::string path = joined(dir, entry.name);
            // `index` stays on the "**" while going down, so each subfolder is treated like the
            // one above it.
            if (entry.is_dir) crawl(path, index, depth + 1, files);
            else if (files) file(path);
        }
    }

    void walk(const std::string& dir, std::size_t index, std::size_t depth) {
        if (index >= parts_.size()) return;
        const std::string& part = parts_[index];
        const bool last = index + 1 == parts_.size();
        if (part == "**") {
            crawl(dir, index, depth, last);
            return;
        }
        // A plain name is joined without listing its folder, so a folder that cannot be listed can
        // still be passed through. Whether the path exists shows up at the next listing or
        // opening.
        if (!has_glob(part)) {
            const std::string path = joined(dir, part);
            if (last) file(path);
            else walk(path, index + 1, depth);
            return;
        }
        for (const auto& entry : list(dir)) {
            // fnmatch sees one name at a time, so "*" cannot reach across a slash. With flags 0 it
            // also matches names that begin with a dot.
            if (::fnmatch(part.c_str(), entry.name.c_str(), 0) != 0) continue;
            const std::string path = joined(dir, entry.name);
            // The last part takes files and the earlier ones take folders. A folder named old.csv
            // is therefore no match for "*.csv" at the end of a pattern.
            if (last && !entry.is_dir) file(path);
            else if (!last && entry.is_dir) walk(path, index + 1, depth);
        }
    }

    // A reference, so the rules must outlive this object. Glob() keeps both as locals, with the
    // rules declared first.
    const platform::PathRules& rules_;
    std::vector<std::string> parts_;
    std::vector<std::string> found_;
    // Shared by every listing of the run, which is what makes the limit one for the whole pattern.
    std::size_t seen_ = 0;
};

// The file system DuckDB uses for all paths of a guarded instance. Each path operation converts
// the path, lets the database's own files through to `local_`, and takes everything else to the
// path guard under the current rules. Operations on an open handle need no decision any more and
// go to the file system that opened it.
class GuardedFileSystem final : public dd::FileSystem {
public:
    GuardedFileSystem(std::shared_ptr<Policy> policy, std::string name)
        : policy_(std::move(policy)), name_(std::move(name)), local_(dd::FileSystem::CreateLocal()) {}

    std::string GetName() const override { return name_; }
    // Every path is this file system's: nothing reaches another one.
    bool CanHandleFile(const std::string&) override { return true; }
    // Makes DuckDB's virtual file system choose this one outright when another registered system
    // also says it can handle a path.
    bool IsManuallySet() override { return true; }
    std::string PathSeparator(const std::string&) override { return "/"; }

    // Outside files are opened twice: once by the guard, which decides and creates, then by the
    // local file system through the guard's descriptor. Both opens therefore reach the same file,
    // even if the name is pointed elsewhere in between.
    dd::unique_ptr<dd::FileHandle> OpenFile(const std::string& given, dd::FileOpenFlags flags,
                                            dd::optional_ptr<dd::FileOpener> opener) override {
        const std::string path = local_path(given, opener);
        if (own(path, opener)) return local_->OpenFile(given, flags, opener);
        check_not_address(given, path);
        const auto rules = rules_of(*policy_);
        // Holds a placeholder error until one of the two branches below assigns the real outcome.
        Result<platform::GuardedFile, platform::GuardedReadError> opened = Err{platform::GuardedReadError{}};
        if (flags.OpenForWriting()) {
            platform::WriteMode mode;
            // Overwriting implies creating: a file that is not there yet is made, and one that is
            // there is emptied by `truncate`.
            mode.create = flags.CreateFileIfNotExists() || flags.OverwriteExistingFile();
            mode.truncate = flags.OverwriteExistingFile();
            // A private file must be new as well, so it is made exclusively even if the caller did
            // not ask for that.
            mode.exclusive = flags.ExclusiveCreate() || flags.CreatePrivateFile();
            mode.append = flags.OpenForAppending();
            mode.private_file = flags.CreatePrivateFile();
            opened = platform::open_permitted_for_writing(path, rules, mode);
        } else {
            opened = platform::open_permitted_file(path, rules);
        }
        if (!opened) {
            const auto& error = opened.error();
            // Refusals are handled before the null answers, so a caller that asked for null on a
            // missing file still gets an exception for a forbidden one.
            if (error.refused) refuse("Cannot open file", given, error.message);
            if (flags.ReturnNullIfNotExists() && error.code == ENOENT) return nullptr;
            if (flags.ReturnNullIfExists() && error.code == EEXIST) return nullptr;
            fail("Cannot open file", given, error.message);
        }
        // `opened` has to stay alive across this call, because a /proc/self/fd/N name works only
        // while that descriptor is open. The new handle has a descriptor of its own, so the
        // guard's may close on return.
        auto handle = local_->OpenFile(opened->reopen_path(), reopen_flags(flags), opener);
        // Puts the asked-for path in place of the /proc name, so that messages and code reading
        // handle->path see the name the caller knows.
        if (handle) handle->path = given;
        return handle;
    }

    dd::vector<dd::OpenFileInfo> Glob(const std::string& given, dd::FileOpener* opener) override {
        const std::string path = local_path(given, opener);
        check_not_address(given, path);
        const auto rules = rules_of(*policy_);
        dd::vector<dd::OpenFileInfo> out;
        // A plain path gives itself if it can be opened and nothing if it is missing, but throws
        // if it is refused. Within a pattern, by contrast, refused files are passed over.
        if (!has_glob(path)) {
            auto file = platform::open_permitted_file(path, rules);
            if (file) out.emplace_back(given);
            else if (file.error().refused) refuse("Cannot open file", given, file.error().message);
            return out;
        }
        std::vector<std::string> parts;
        std::string base = path.front() == '/' ? "/" : "";
        for (std::size_t at = 0; at <= path.size();) {
            const auto slash = path.find('/', at);
            const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            if (!part.empty() && part != ".") parts.push_back(part);
            if (slash == std::string::npos) break;
            at = slash + 1;
        }
        if (std::count(parts.begin(), parts.end(), std::string("**")) > 1)
            throw dd::IOException("Cannot use multiple '**' in one path");
        // Leading parts without wildcards go straight into the base. In the example above the base
        // becomes "/data/x" and `first` 2, so listing starts there and neither "/" nor "/data" has
        // to be listable.
        std::size_t first = 0;
        while (first < parts.size() && !has_glob(parts[first])) base = joined(base, parts[first++]);
        GuardedGlob glob(rules, parts);
        for (auto& found : glob.run(base, first)) out.emplace_back(std::move(found));
        return out;
    }

    bool ListFiles(const std::string& given, const std::function<void(const std::string&, bool)>& callback,
                   dd::FileOpener* opener) override {
        const std::string path = local_path(given, opener);
        if (own(path, opener)) return local_->ListFiles(given, callback, opener);
        check_not_address(given, path);
        // DuckDB looks into folders of its own accord too (its secrets, say):
        // a folder the rules refuse is one it cannot list.
        auto entries = platform::list_permitted_dir(path, rules_of(*policy_));
        // False is the answer for refused and unreadable folders alike. The callback has not been
        // called at that point.
        if (!entries) return false;
        for (const auto& entry : *entries) callback(entry.name, entry.is_dir);
        return true;
    }

    bool FileExists(const std::string& given, dd::optional_ptr<dd::FileOpener> opener) override {
        const std::string path = local_path(given, opener);
        if (own(path, opener)) return local_->FileExists(given, opener);
        if (is_address(path)) return false;
        // The question is put to the resolved path the guard returns, not to the name as given. A
        // path that is not permitted looks the same as one that does not exist, and no exception
        // is thrown.
        auto resolved = platform::permitted_path(path, rules_of(*policy_));
        return resolved && local_->FileExists(resolved->string(), nullptr);
    }

    bool DirectoryExists(const std::string& given, dd::optional_ptr<dd::FileOpener> opener) override {
        const std::string path = local_path(given, opener);
        if (own(path, opener)) return local_->DirectoryExists(given, opener);
        if (is_address(path)) return false;
        auto resolved = platform::permitted_path(path, rules_of(*policy_));
        return resolved && local_->DirectoryExists(resolved->string(), nullptr);
    }

    // For a path outside the instance's own files the answer is false without looking at the disk.
    bool IsPipe(const std::string& given, dd::optional_ptr<dd::FileOpener> opener) override {
        const std::string path = local_path(given, opener);
        return own(path, opener) && local_->IsPipe(given, opener);
    }

    void CreateDirectory(const std::string& given, dd::optional_ptr<dd::FileOpener> opener) override {
        const std::string path = local_path(given, opener);
        if (own(path, opener)) return local_->CreateDirectory(given, opener);
        check_not_address(given, path);
        if (auto made = platform::make_permitted_dir(path, rules_of(*policy_)); !made) {
            if (made.error().refused) refuse("Cannot create directory", given, made.error().message);
            fail("Cannot create directory", given, made.error().message);
        }
    }

    void RemoveDirectory(const std::string& given, dd::optional_ptr<dd::FileOpener> opener) override {
        const std::string path = local_path(given, opener);
        if (own(path, opener)) return local_->RemoveDirectory(given, opener);
        check_not_address(given, path);
        // The last argument says what is being removed: true for a folder here, false for a file
        // in RemoveFile() and TryRemoveFile().
        if (auto removed = platform::remove_permitted(path, rules_of(*policy_), true); !removed) {
            if (removed.error().refused) refuse("Cannot remove directory", given, removed.error().message);
            fail("Cannot remove directory", given, removed.error().message);
        }
    }

    void RemoveFile(const std::string& given, dd::optional_ptr<dd::FileOpener> opener) override {
        const std::string path = local_path(given, opener);
        if (own(path, opener)) return local_->RemoveFile(given, opener);
        check_not_address(given, path);
        if (auto removed = platform::remove_permitted(path, rules_of(*policy_), false); !removed) {
            if (removed.error().refused) refuse("Cannot remove file", given, removed.error().message);
            fail("Cannot remove file", given, removed.error().message);
        }
    }

    bool TryRemoveFile(const std::string& given, dd::optional_ptr<dd::FileOpener> opener) override {
        const std::string path = local_path(given, opener);
        if (own(path, opener)) return local_->TryRemoveFile(given, opener);
        // Unlike RemoveFile(), this reports an address, a refusal or a failed removal as false and
        // does not throw for them.
        if (is_address(path)) return false;
        return platform::remove_permitted(path, rules_of(*policy_), false).ok();
    }

    void MoveFile(const std::string& from, const std::string& to, dd::optional_ptr<dd::FileOpener> opener) override {
        const std::string source = local_path(from, opener);
        const std::string target = local_path(to, opener);
        // Both ends must be the instance's own for the direct way. If just one is, the move goes
        // through the rules with both paths.
        if (own(source, opener) && own(target, opener)) return local_->MoveFile(from, to, opener);
        check_not_address(from, source);
        check_not_address(to, target);
        if (auto moved = platform::rename_permitted(source, target, rules_of(*policy_)); !moved) {
            // refuse() and fail() put quotes around the path they get, so the inner quotes
            // complete the pair: Cannot move file "a" to "b", followed by the reason.
            if (moved.error().refused) refuse("Cannot move file", from + "\" to \"" + to, moved.error().message);
            fail("Cannot move file", from + "\" to \"" + to, moved.error().message);
        }
    }

    // A handle belongs to the local file system that opened it; these
    // reach it through the handle, as the virtual file system does.
    void Read(dd::FileHandle& handle, void* buffer, int64_t nr_bytes, dd::idx_t location) override {
        handle.file_system.Read(handle, buffer, nr_bytes, location);
    }
    void Write(dd::FileHandle& handle, void* buffer, int64_t nr_bytes, dd::idx_t location) override {
        handle.file_system.Write(handle, buffer, nr_bytes, location);
    }
    int64_t Read(dd::FileHandle& handle, void* buffer, int64_t nr_bytes) override {
        return handle.file_system.Read(handle, buffer, nr_bytes);
    }
    int64_t Write(dd::FileHandle& handle, void* buffer, int64_t nr_bytes) override {
        return handle.file_system.Write(handle, buffer, nr_bytes);
    }
    bool Trim(dd::FileHandle& handle, dd::idx_t offset, dd::idx_t length) override {
        return handle.file_system.Trim(handle, offset, length);
    }
    int64_t GetFileSize(dd::FileHandle& handle) override { return handle.file_system.GetFileSize(handle); }
    dd::timestamp_t GetLastModifiedTime(dd::FileHandle& handle) override {
        return handle.file_system.GetLastModifiedTime(handle);
    }
    std::string GetVersionTag(dd::FileHandle& handle) override { return handle.file_system.GetVersionTag(handle); }
    dd::FileType GetFileType(dd::FileHandle& handle) override { return handle.file_system.GetFileType(handle); }
    void Truncate(dd::FileHandle& handle, int64_t new_size) override { handle.file_system.Truncate(handle, new_size); }
    void FileSync(dd::FileHandle& handle) override { handle.file_system.FileSync(handle); }
    void Seek(dd::FileHandle& handle, dd::idx_t location) override { handle.file_system.Seek(handle, location); }
    void Reset(dd::FileHandle& handle) override { handle.file_system.Reset(handle); }
    dd::idx_t SeekPosition(dd::FileHandle& handle) override { return handle.file_system.SeekPosition(handle); }
    bool CanSeek() override { return true; }
    bool OnDiskFile(dd::FileHandle& handle) override { return handle.file_system.OnDiskFile(handle); }

private:
    // DuckDB opening a file of its own database: the database itself, not a
    // statement, asks (no client context), for one of the instance's files.
    bool own(const std::string& path, dd::optional_ptr<dd::FileOpener> opener) const {
        // Both conditions matter. A statement that names the database's file, for example in
        // read_blob(), comes with a client context and so goes through the rules like any other
        // path.
        return !dd::FileOpener::TryGetClientContext(opener) && policy_->own(path);
    }

    // The owning reference. It keeps the policy alive as long as DuckDB keeps this file system,
    // while the table of policies holds a weak one.
    std::shared_ptr<Policy> policy_;
    std::string name_;
    dd::unique_ptr<dd::FileSystem> local_;
};

// The first column of each row of `sql`, as text.
std::vector<std::string> texts(duckdb_connection conn, const char* sql) {
    std::vector<std::string> out;
    duckdb_result result;
    // A query that fails gives an empty list, the same as one without rows.
    if (duckdb_query(conn, sql, &result) == DuckDBSuccess) {
        for (idx_t row = 0; row < duckdb_row_count(&result); ++row) {
            char* text = duckdb_value_varchar(&result, 0, row);
            if (text) out.emplace_back(text);
            // The text is allocated by DuckDB and has to be freed with its own function. A NULL
            // value gives a null pointer, which is not added to the list and is harmless to free.
            duckdb_free(text);
        }
    }
    // Needed after a failed query too, since the result then still holds the error.
    duckdb_destroy_result(&result);
    return out;
}

using Context = detail::ClientContextOf;

// The number in the name of the instance's guarded file system, if it has one.
std::optional<std::uint64_t> guard_id(dd::FileSystem& files) {
    for (const auto& name : files.ListSubSystems()) {
        // rfind() with position 0 tests for the prefix alone and does not search the rest of the
        // name.
        if (name.rfind(kName, 0) != 0) continue;
        try {
            // "corvane_path_guard#12" gives 12. A name with no number after the prefix makes
            // stoull throw, which counts as having no guard.
            return std::stoull(name.substr(kName.size()));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Goes from the connection to its instance's file systems, from the guard's name to its number,
// and from the number to the policy. The shared pointer returned keeps the policy alive while the
// caller uses it.
Result<std::shared_ptr<Policy>> policy_of(duckdb_connection conn) {
    const Context context(conn);
    if (!context.get()) return Err{std::string("no client context for the connection")};
    try {
        auto& p = policies();
        // guard_instance() holds this mutex while it registers, so the list of file systems is not
        // read here halfway through a registration.
        std::lock_guard lock(p.mu);
        auto id = guard_id(dd::FileSystem::GetFileSystem(*context.get()));
        if (!id) return Err{std::string("the database's files are not guarded")};
        auto found = p.by_id.find(*id);
        // lock() gives null when the policy's owner is gone, which is reported just like an
        // unknown number.
        auto policy = found == p.by_id.end() ? nullptr : found->second.lock();
        if (!policy) return Err{std::string("the database's files are not guarded")};
        return policy;
    } catch (const std::exception& e) {
        return Err{std::string(e.what())};
    }
}

Result<bool> external_access(Connection& conn) {
    auto current = conn.query("SELECT current_setting('enable_external_access')");
    if (!current.ok()) return Err{current.error()};
    if (!current->next()) return Err{current->fetch_error().value_or("no setting")};
    // Anything but a plain false counts as open, so an unexpected value leads confine() to shut
    // access off again and not to skip it.
    return current->json(0) != Json(false);
}

// The directories as DuckDB's own check is given them: as written, absolute
// and resolved, each ending in "/".
std::string directory_list(const std::vector<std::string>& directories) {
    std::vector<std::string> forms;
    // Leaves out empty names and repeats, and adds the closing slash before comparing, so "/a" and
    // "/a/" count as one.
    auto add = [&](std::string dir) {
        if (dir.empty()) return;
        if (dir.back() != '/') dir += '/';
        if (std::find(forms.begin(), forms.end(), dir) == forms.end()) forms.push_back(std::move(dir));
    };
    for (const auto& dir : directories) {
        add(dir);
        std::error_code ec;
        // With the working folder "/srv", the entry "data" gives "data/" and "/srv/data/", and
        // then whatever form platform::rule_path() makes of it, if that differs.
        add(fs::absolute(dir, ec).lexically_normal().string());
        add(platform::rule_path(dir).string());
    }
    std::string list;
    for (const auto& dir : forms) {
        if (!list.empty()) list += ", ";
        // string_literal() does the quoting, because the list becomes part of a SET statement's
        // text.
        list += string_literal(dir);
    }
    return list;
}

// Sets the guard's rules first and DuckDB's own settings second. The steps can be repeated: rules
// already in place are kept, and an instance whose access is already off is left as it is. It also
// runs on reopened instances, whose policy starts out unconfined.
Result<void> confine(Connection& conn, const OutsideRules& rules, const std::vector<std::string>& directories) {
    auto policy = policy_of(conn.raw());
    if (!policy) return Err{policy.error()};
    {
        std::lock_guard lock((*policy)->mu);
        // The first rules win. A later call with others leaves them unchanged and still reports
        // success.
        if (!(*policy)->confined) {
            (*policy)->rules = rules;
            (*policy)->confined = true;
        }
    }
    auto open = external_access(conn);
    if (!open) return Err{open.error()};
    if (!*open) return {};  // shut off before: its directories stay
    // The directories have to be set before external access goes off, because DuckDB does not let
    // them be changed afterwards. An empty list skips the SET and leaves the setting as it was.
    if (!directories.empty())
        if (auto set = conn.execute_batch("SET allowed_directories = [" + directory_list(directories) + "]"); !set)
            return set;
    return conn.execute_batch("SET enable_external_access = false");
}

}  // namespace

// Takes effect at the next file operation of every instance without rules of its own, including
// instances already open. An empty function returns those instances to having no limits.
void set_outside_rules(OutsideRules rules) {
    std::lock_guard lock(defaults_mutex());
    default_rules() = std::move(rules);
}

Result<void> confine_outside_files(SharedConnection& shared, OutsideRules rules,
                                   const std::vector<std::string>& allowed_directories) {
    {
        // Held for this first look only. The block ends before the reopen handler is registered,
        // and the lock is taken again for the confinement itself.
        auto conn = shared.lock();
        auto policy = policy_of(conn->raw());
        if (!policy) return Err{policy.error()};
        bool confined = false;
        {
            std::lock_guard lock((*policy)->mu);
            confined = (*policy)->confined;
        }
        auto open = external_access(*conn);
        if (!open) return Err{open.error()};
        // Both halves must be in place to stop here, and then no further reopen handler is
        // registered. If the rules are set but access is still open, the work below is done again
        // to finish it.
        if (confined && !*open) return {};
    }
    // An instance opened again after a failed write is confined before anyone uses it.
    shared.on_reopen([rules, allowed_directories](Connection& conn) { return confine(conn, rules, allowed_directories); });
    // The handler covers later reopenings, so the instance open now is confined here directly.
    auto conn = shared.lock();
    return confine(*conn, rules, allowed_directories);
}

namespace detail {

// Puts the guard into an instance. It uses a short-lived connection of its own to ask for the
// database's files and to reach the instance's file system. confine_outside_files() works only
// after this, since it looks up the policy made here.
Result<void> guard_instance(duckdb_database db) {
    duckdb_connection conn = nullptr;
    if (duckdb_connect(db, &conn) != DuckDBSuccess) return Err{std::string("cannot connect to the database")};
    // Closes the connection on every way out, the early returns and exceptions included.
    struct Disconnect {
        duckdb_connection& conn;
        ~Disconnect() { duckdb_disconnect(&conn); }
    } disconnect{conn};
    const Context context(conn);
    if (!context.get()) return Err{std::string("no client context for the connection")};
    try {
        auto& p = policies();
        // Held from the look for an existing guard to the end of the registration, so two threads
        // cannot both find none and register two.
        std::lock_guard lock(p.mu);
        dd::FileSystem& files = dd::FileSystem::GetFileSystem(*context.get());
        // Guarding an instance a second time changes nothing and succeeds.
        if (guard_id(files)) return {};
        auto policy = std::make_shared<Policy>();
        for (auto& path : texts(conn, "SELECT path FROM duckdb_databases() WHERE path IS NOT NULL AND path <> ''")) {
            // The log's name is made first, because the next line moves `path` away. A database at
            // "/d/a.db" gives "/d/a.db.wal" and "/d/a.db". In-memory databases have no path and
            // are left out by the query.
            policy->own_files.push_back(path + ".wal");
            policy->own_files.push_back(std::move(path));
        }
        // The slash at the end is what own() relies on to tell the folder from a longer name. With
        // no temporary folder set, the list stays empty.
        for (auto& dir : texts(conn, "SELECT current_setting('temp_directory')"))
            if (!dir.empty()) policy->own_folders.push_back(dir.back() == '/' ? dir : dir + "/");
        const std::uint64_t id = p.next++;
        // Clears out entries of instances that have closed. erase() returns the next position, so
        // the loop moves on by itself in that case.
        for (auto it = p.by_id.begin(); it != p.by_id.end();) it = it->second.expired() ? p.by_id.erase(it) : ++it;
        // Entered before the registration, because the policy is moved into the file system there.
        // If registering throws, the entry just expires and a later sweep removes it.
        p.by_id[id] = policy;
        files.RegisterSubSystem(dd::make_uniq<GuardedFileSystem>(std::move(policy), std::string(kName) + std::to_string(id)));
        return {};
    } catch (const std::exception& e) {
        return Err{"cannot guard the database's files: " + std::string(e.what())};
    }
}

}  // namespace detail

}  // namespace corvane::duckdb
