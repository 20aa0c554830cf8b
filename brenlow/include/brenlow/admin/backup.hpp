#pragma once
// POST /v1/backup (administrators only): a consistent copy of what the
// server keeps, taken while it runs, into a new folder
// `backups/<UTC time>/` of its working directory: a snapshot of every store
// it holds open (corvane/duckdb/store_snapshot.hpp: each one checkpointed
// and copied under its lock, with every row it was given), then the files of
// the data folder that are not such stores, and the configuration folder as
// `config/`. Answers {"path", "stores": [{"store", "path", "bytes"}], "files"}.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string_view>
#include <vector>

#include "brenlow/admin/services.hpp"
#include "brenlow/server/router.hpp"
#include "corvane/duckdb/store_snapshot.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::admin {

// Below the working directory: where backups go, and the data folder.
inline constexpr std::string_view kBackupsDir = "backups";
inline constexpr std::string_view kDataDir = "data";

struct Backup {
    std::filesystem::path folder;
    std::vector<corvane::duckdb::StoreSnapshot> stores;
    std::uint64_t files = 0;  // the other files copied
};

// The copy into a new folder below `backups`; blocking.
corvane::Result<Backup> write_backup(const std::filesystem::path& backups, const std::filesystem::path& data_dir,
                                     const std::filesystem::path& config_dir);

boost::asio::awaitable<listener::HttpResponse> take_backup(std::shared_ptr<const admin::Services> services,
                                                           server::RequestContext& ctx);

}  // namespace brenlow::admin
