#include <cerrno>
#include <cstring>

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
// of a new private folder, under the name the call gave it.
Result<StagedInputs, std::string> stage_documents(Result<std::vector<InputDocument>, std::string> opened) {
    if (!opened) return Err{opened.error()};
    auto folder = make_tempdir(nullptr);
    if (!folder) return Err{folder.error()};
    StagedInputs staged{std::move(*folder), {}};
    for (std::size_t i = 0; i < opened->size(); ++i) {
        const InputDocument& doc = (*opened)[i];
        fs::path name = fs::path(doc.given).filename();
        if (name.empty() || name == "." || name == "..") name = doc.file.path().filename();
        const fs::path slot = staged.folder.path() / ("in" + std::to_string(i + 1));
        const fs::path copy = slot / name;
        platform::FsError error;
        if (!platform::create_dir_all(slot, &error))
            return Err{"copy input " + doc.given + " to " + copy.string() + ": " + error.message};
        if (auto copied = doc.file.copy_to(copy); !copied)
            return Err{"copy input " + doc.given + " to " + copy.string() + ": " + copied.error()};
        staged.paths.push_back(copy);
    }
    return staged;
}

}  // namespace

asio::awaitable<Result<StagedInputs, std::string>> stage_input(const ToolContext* ctx, const Json& args) {
    auto work = [ctx, &args]() -> Result<StagedInputs, std::string> {
        auto opened = open_input_ref(ctx, args);
        if (!opened) return Err{opened.error()};
        std::vector<InputDocument> one;
        one.push_back(std::move(*opened));
        return stage_documents(std::move(one));
    };
    co_return co_await platform::run_blocking(std::move(work));
}

asio::awaitable<Result<StagedInputs, std::string>> stage_files(const ToolContext* ctx, const Json& files) {
    auto work = [ctx, &files] { return stage_documents(open_files(files, ctx)); };
    co_return co_await platform::run_blocking(std::move(work));
}

asio::awaitable<Result<std::string, std::string>> read_document(fs::path path) {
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
        if (!platform::write_file_no_follow(path, data, &error, &is_link)) return Err{error.message};
        return {};
    };
    co_return co_await platform::run_blocking(std::move(work));
}

asio::awaitable<Result<void, std::string>> copy_document(fs::path from, fs::path to) {
    auto work = [from = std::move(from), to = std::move(to)]() -> Result<void, std::string> {
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return Err{ec.message()};
        return {};
    };
    co_return co_await platform::run_blocking(std::move(work));
}

Outcome output_result(const std::string& name, const fs::path& out) {
    auto bytes = co_await read_document(out);
    if (!bytes) co_return Err{"read output " + out.string() + ": " + bytes.error()};
    co_return file_result(name, *bytes);
}

Result<std::string, std::string> output_name(const Json& args) {
    auto name = required_str(args, "name");
    if (!name) return Err{name.error()};
    if (auto checked = check_file_name(*name); !checked) return Err{checked.error()};
    return std::move(*name);
}

}  // namespace corvane::tools::tessfold
