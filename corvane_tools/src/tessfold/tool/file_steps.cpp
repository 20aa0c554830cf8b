/*
 * Runs blocking file work on a pool while the calling coroutine waits. Staging opens the
 * referenced documents one after another and copies them into numbered subfolders of a private
 * folder, which the returned StagedInputs owns; callers must keep that object as long as they use
 * its paths. The other steps read, write or copy a whole file and turn system errors into text.
 * Operations finish by handing their output file to output_result, which reads it and builds the
 * file result.
 */
#include <cerrno>
#include <cstring>
#include <map>

#include "corvane/platform/fs.hpp"
#include "corvane/platform/random_access_file.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "operations.hpp"

namespace corvane::tools::tessfold {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Each step is built as a named callable before it goes to the pool: a
// temporary lambda inside the awaited expression is not safe with g++ 12.

namespace {

// The copy of each document in a folder of its own ("in1", "in2", ...)
// of a new private folder, under the name the call gave it; `open` gives
// the documents one at a time.
template <class Open>
Result<StagedInputs, std::string> stage_documents(const TessfoldConfig& config, std::size_t count, Open open) {
    // References are counted before anything is opened, so a document named twice counts twice
    // here, although it is copied once.
    if (count > config.max_files)
        return Err{"the call names " + std::to_string(count) + " input documents; at most " +
                   std::to_string(config.max_files) + " (max_files)"};
    auto folder = make_tempdir(nullptr);
    if (!folder) return Err{folder.error()};
    StagedInputs staged{std::move(*folder), {}};
    // The key is device and inode, so different paths or links to one file share a copy and its
    // bytes count once. References a, b, a give in1/a, in2/b, in1/a.
    std::map<std::pair<std::uint64_t, std::uint64_t>, fs::path> copied;  // by what each document is
    std::uint64_t total = 0;
    const auto too_much = [&] {
        return "the input documents come to more than " + std::to_string(config.max_input_bytes) +
               " bytes (max_input_bytes)";
    };
    for (std::size_t i = 0; i < count; ++i) {
        auto doc = open(i);
        if (!doc) return Err{doc.error()};
        const auto identity = std::make_pair(doc->file.device(), doc->file.inode());
        if (auto seen = copied.find(identity); seen != copied.end()) {
            // The path is still added for a repeat, which keeps paths parallel to the references.
            staged.paths.push_back(seen->second);
            continue;
        }
        // The size is compared with the budget left instead of adding first, which avoids overflow
        // for a huge file. With a limit of 100 and 70 used, 30 bytes pass and 31 fail.
        if (doc->file.size() > config.max_input_bytes - total) return Err{too_much()};
        // A reference ending in a slash has an empty file name, and dots are not usable names; the
        // opened file's own name stands in for them.
        fs::path name = fs::path(doc->given).filename();
        if (name.empty() || name == "." || name == "..") name = doc->file.path().filename();
        // The number counts distinct documents, not references. A folder for each lets two inputs
        // with the same file name sit side by side.
        const fs::path slot = staged.folder.path() / ("in" + std::to_string(copied.size() + 1));
        const fs::path copy = slot / name;
        platform::FsError error;
        if (!platform::create_dir_all(slot, &error))
            return Err{"copy input " + doc->given + " to " + copy.string() + ": " + error.message};
        // A document that grew since it was opened counts as it is now.
        if (auto done = doc->file.copy_to(copy, config.max_input_bytes - total); !done) {
            // This prefix ties the check to the wording of copy_to's error. A match is reported as
            // the shared limit; other failures keep their own text and name the document as the
            // call did.
            if (done.error().rfind("file too large", 0) == 0) return Err{too_much()};
            return Err{"copy input " + doc->given + " to " + copy.string() + ": " + done.error()};
        }
        std::error_code ec;
        // The size of the finished copy is added, not the size seen at opening, so the next budget
        // reflects the bytes really written.
        total += fs::file_size(copy, ec);
        copied.emplace(identity, copy);
        staged.paths.push_back(copy);
    }
    return staged;
}

}  // namespace

asio::awaitable<Result<StagedInputs, std::string>> stage_input(const TessfoldTool& tool, const ToolContext* ctx,
                                                               const Json& args) {
    auto work = [&tool, ctx, &args] {
        // The index is ignored because the count is fixed at 1. The lambdas borrow tool and args,
        // which works because the coroutine stays suspended on the pool until they finish.
        return stage_documents(tool.config, 1, [&](std::size_t) { return open_input_ref(ctx, args); });
    };
    co_return co_await platform::run_blocking(std::move(work));
}

asio::awaitable<Result<StagedInputs, std::string>> stage_files(const TessfoldTool& tool, const ToolContext* ctx,
                                                               const Json& files) {
    auto work = [&tool, ctx, &files] {
        // The caller must pass an array, since its size sets the count and its entries are opened
        // by index.
        return stage_documents(tool.config, files.size(), [&](std::size_t i) { return open_file_entry(files[i], ctx); });
    };
    co_return co_await platform::run_blocking(std::move(work));
}

asio::awaitable<Result<std::string, std::string>> read_document(fs::path path) {
    // The path is moved into the callable, so the pool thread depends on nothing owned by the
    // caller.
    auto work = [path = std::move(path)]() -> Result<std::string, std::string> {
        auto bytes = platform::read_file_bytes(path);
        if (!bytes) return Err{bytes.error().message};
        return std::move(*bytes);
    };
    co_return co_await platform::run_blocking(std::move(work));
}

asio::awaitable<Result<void, std::string>> write_document(fs::path path, std::string data) {
    auto work = [path = std::move(path), data = std::move(data)]() -> Result<void, std::string> {
        platform::FsError error;
        bool is_link = false;
        // The link flag is received but not consulted: whatever made the write fail, the caller
        // gets the message in error.
        if (!platform::write_file_no_follow(path, data, &error, &is_link)) return Err{error.message};
        return {};
    };
    co_return co_await platform::run_blocking(std::move(work));
}

asio::awaitable<Result<void, std::string>> copy_document(fs::path from, fs::path to) {
    auto work = [from = std::move(from), to = std::move(to)]() -> Result<void, std::string> {
        std::error_code ec;
        // An existing target is replaced, and the error_code overload reports failure as a value
        // instead of throwing.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return Err{ec.message()};
        return {};
    };
    co_return co_await platform::run_blocking(std::move(work));
}

// If an external command succeeded without leaving the expected file, this is where it shows, as a
// read error naming the path.
Outcome output_result(const std::string& name, const fs::path& out) {
    auto bytes = co_await read_document(out);
    if (!bytes) co_return Err{"read output " + out.string() + ": " + bytes.error()};
    co_return file_result(name, *bytes);
}

// Callers join this name to their work folder, so it has to pass check_file_name before that
// happens.
Result<std::string, std::string> output_name(const Json& args) {
    auto name = required_str(args, "name");
    if (!name) return Err{name.error()};
    if (auto checked = check_file_name(*name); !checked) return Err{checked.error()};
    return std::move(*name);
}

}  // namespace corvane::tools::tessfold
