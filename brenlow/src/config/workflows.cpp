/*
 * Loads workflow specs from the YAML files of one directory and derives cron jobs from their
 * triggers. load_workflows takes the sorted list from workflow_files, reads each file through
 * read_text and parses it, leaving out files that fail; workflow_cron_jobs then flattens the
 * triggers of the loaded specs into one job list.
 */
#include "brenlow/config/workflows.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "brenlow/workflow/workflow_triggers.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::config {
namespace {

constexpr std::string_view kLogTarget = "brenlow::config_reload";

// Takes regular files ending in exactly `.yaml`, not `.yml`, and does not descend into
// subdirectories. A directory that cannot be opened gives an empty list.
std::vector<std::filesystem::path> workflow_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return files;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        if (path.extension() != ".yaml" || path.stem().empty()) continue;
        std::error_code kind_ec;
        if (!it->is_regular_file(kind_ec) || kind_ec) continue;
        files.push_back(path);
    }
    // Directory iteration order is unspecified; sorting keeps the load order stable.
    std::sort(files.begin(), files.end());
    return files;
}

// Gives nothing for a file that cannot be read or is not valid UTF-8, and load_workflows then
// skips it.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !corvane::util::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

std::vector<brenlow::workflow::WorkflowSpec> load_workflows(const std::filesystem::path& dir) {
    std::vector<brenlow::workflow::WorkflowSpec> specs;
    for (const auto& path : workflow_files(dir)) {
        auto text = read_text(path);
        if (!text) continue;
        auto spec = brenlow::workflow::read_workflow_spec(*text);
        // One bad spec costs only its own workflow; the files after it are still loaded.
        if (!spec) {
            corvane::log::warn(kLogTarget, "failed to load workflow",
                               {{"path", corvane::util::to_utf8_lossy(path.native())}, {"error", spec.error()}});
            continue;
        }
        specs.push_back(std::move(*spec));
    }
    return specs;
}

std::vector<corvane::config::CronJobSpec> workflow_cron_jobs(
    const std::vector<brenlow::workflow::WorkflowSpec>& specs) {
    std::vector<corvane::config::CronJobSpec> jobs;
    for (const auto& spec : specs)
        for (auto& job : corvane::config::workflow_trigger_jobs(spec.name, spec.triggers)) jobs.push_back(std::move(job));
    return jobs;
}

}  // namespace brenlow::config
