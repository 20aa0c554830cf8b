#include "corvane/duckdb/dead_letters.hpp"

#include <filesystem>
#include <system_error>
#include <tuple>

#include "corvane/config/write.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/log_file.hpp"
#include "corvane/util/time_format.hpp"

namespace corvane::duckdb {
namespace {

constexpr std::string_view kWriterLogTarget = "corvane_core::store_writer";

struct DeadLetterLine {
    std::string error;
    std::optional<std::uint64_t> position;
    Json row;
    std::string store;
    std::string time;
};

}  // namespace
}  // namespace corvane::duckdb

namespace corvane::config {

template <>
struct Describe<duckdb::DeadLetterLine> {
    using T = duckdb::DeadLetterLine;
    static constexpr std::string_view name = "DeadLetterLine";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(error), CORVANE_FIELD(position, kOmitEmpty), CORVANE_FIELD(row), CORVANE_FIELD(store),
        CORVANE_FIELD(time),
    };
};

}  // namespace corvane::config

namespace corvane::duckdb {

std::string dead_letter_path(std::string_view database_path) {
    return std::string(database_path) + ".dead-letter.jsonl";
}

DeadLetters::DeadLetters(std::string store, std::string database_path)
    : store_(std::move(store)), database_(std::move(database_path)), path_(dead_letter_path(database_)) {}

Result<void> DeadLetters::keep(const Json& row, std::string_view error, std::optional<std::uint64_t> position) {
    std::lock_guard lock(mu_);
    if (position && last_position_ && *position == *last_position_) return {};
    const std::string line =
        config::json_text(DeadLetterLine{std::string(error), position, row, store_,
                                         util::format_rfc3339(platform::utc_now())}) +
        "\n";
    platform::FsError fs_error;
    auto file = platform::LogFile::open(path_, &fs_error);
    if (!file) return Err{"cannot open " + path_ + ": " + fs_error.message};
    auto size = file->size(&fs_error);
    if (!size) return Err{"cannot read the size of " + path_ + ": " + fs_error.message};
    if (!file->append(line, &fs_error) || !file->sync_data(&fs_error)) {
        // A line cut short would spoil the file for every reader.
        platform::FsError ignored;
        (void)file->truncate(*size, &ignored);
        return Err{"cannot write " + path_ + ": " + fs_error.message};
    }
    if (position) last_position_ = position;
    ++kept_;
    log::error(kWriterLogTarget, "store refused a row — set aside in its dead-letter file",
               {{"store", store_}, {"path", path_}, {"error", std::string(error)}});
    report_store_set_aside(store_, database_, path_, std::string(error), kept_);
    return {};
}

void DeadLetters::report_existing() {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path_, ec);
    if (ec || bytes == 0) return;
    log::warn(kWriterLogTarget, "store has rows set aside in its dead-letter file", {{"store", store_}, {"path", path_}});
    report_store_set_aside(store_, database_, path_, "rows set aside earlier are kept in this file", 0);
}

}  // namespace corvane::duckdb
