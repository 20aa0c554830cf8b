#pragma once
// Running the outside program Tabulon: found once per tool (the configured
// binary, the default location, or a download checked by SHA-256), started
// with its arguments as they are, in a given working directory, with a time
// limit; a run that is abandoned kills its child.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/result.hpp"
#include "corvane_tools/tessfold/tessfold.hpp"

namespace corvane::tools::tessfold {

// The release downloaded when a tool file names none (release 1.0.147, Linux
// x64 executable) and its SHA-256.
inline constexpr std::string_view kBuiltinTabulonUrl =
    "https://releases.tabulon.dev/download/1.0.147/tabulon-linux-x64";
inline constexpr std::string_view kBuiltinTabulonSha256 =
    "6c2f3b1e0f9d8a7c5b4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b2a";

// data/tabulon/tabulon under the current directory.
std::filesystem::path default_tabulon_path();

// The PDF exporter handed to Tabulon: CORVANE_PDF_EXPORTER, the configured
// `pdf_exporter`, or quirepress beside the running program; the first that
// is an existing regular file.
std::optional<std::filesystem::path> pdf_exporter_path(const TessfoldConfig& config);

// The executable to run, locating and if need be downloading it; one
// download at a time in the whole process.
boost::asio::awaitable<Result<std::filesystem::path, std::string>> ensure_binary(const TessfoldConfig& config);

// Downloads Tabulon into `target` (through `target` with the extension
// "tmp"), written only after the digest matched.
boost::asio::awaitable<Result<void, std::string>> download_tabulon(const std::optional<std::string>& download_url,
                                                                   const std::optional<std::string>& sha256,
                                                                   const std::filesystem::path& target);

// The time limit of one run: `timeout_secs`, at least one second.
std::chrono::seconds run_limit(std::uint64_t timeout_secs);

// One run of Tabulon: its standard output, or the failure text. With an
// exporter the run also carries the tools' address rules in force
// (corvane/kernel/handed_tool_addresses.hpp) for the exporter to take up.
// At most 256 MiB of the output are kept.
boost::asio::awaitable<Result<std::string, std::string>> run_tabulon(const TessfoldTool& tool,
                                                                     const std::vector<std::string>& args,
                                                                     const std::filesystem::path& cwd);

// A run's standard output kept up to a number of bytes (cut on a character
// boundary), and whether it went on past them.
struct TabulonOutput {
    std::string text;
    bool cut = false;
};
// One run as above, of whose output no more than `max_stdout_bytes` is ever held.
boost::asio::awaitable<Result<TabulonOutput, std::string>> run_tabulon_bounded(const TessfoldTool& tool,
                                                                               const std::vector<std::string>& args,
                                                                               const std::filesystem::path& cwd,
                                                                               std::size_t max_stdout_bytes);

}  // namespace corvane::tools::tessfold
