/*
 * Runs a command-line program, turns the outcome into text that stays the same between runs, and
 * holds that text against a stored file. run_cli fills a CliRun, golden_text joins its status and
 * streams and masks folders and times, and check_golden compares the result byte for byte. The
 * masking must come before the comparison, because a temporary folder's path would differ on each
 * run.
 */
#include "bin/support/cli_case.hpp"

#include <fstream>
#include <sstream>

#include "corvane/platform/process.hpp"

namespace corvane::testkit {

CliRun run_cli(const std::string& program, const CliCase& c, const std::filesystem::path& cwd) {
    platform::ProcessOptions options;
    options.cwd = cwd;
    options.env = c.env;
    options.stdin_data = c.stdin_text;
    options.time_limit = std::chrono::seconds(120);
    auto ran = platform::run_process(program, c.args, options);
    CliRun run;
    // A program that cannot start raises no exception here: status keeps its default of -1 and err
    // carries the reason, so the failure shows up in the golden text.
    if (!ran) {
        run.err = "cannot start: " + ran.error();
        return run;
    }
    run.status = ran->exit_code;
    run.out = std::move(ran->stdout_text);
    run.err = std::move(ran->stderr_text);
    return run;
}

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // An empty `from` matches at every position, so the loop below would never end.
    if (from.empty()) return text;
    // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
    // again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool digits_at(const std::string& t, std::size_t at, std::size_t n) {
    // Callers may pass a position past the end; it counts as no digits.
    if (at + n > t.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

// The length of a date-time ("2025-03-01 10:00:00", fraction and zone
// optional) that starts at `at`; 0 when none does.
std::size_t date_time_length(const std::string& t, std::size_t at) {
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (at + kShape.size() > t.size()) return 0;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const char c = t[at + i];
        const char want = kShape[i];
        // Only the shape counts, not the calendar: "2025-99-99 10:00:00" matches too, and the
        // blank may also be a "T".
        if (want == 'd' ? (c < '0' || c > '9') : want == ' ' ? (c != ' ' && c != 'T') : c != want) return 0;
    }
    std::size_t end = at + kShape.size();
    // A full stop that ends a sentence is followed by no digit and stays in the text.
    if (end < t.size() && t[end] == '.' && digits_at(t, end + 1, 1)) {
        ++end;
        while (digits_at(t, end, 1)) ++end;
    }
    if (end < t.size() && t[end] == 'Z') {
        ++end;
    } else if (end < t.size() && (t[end] == '+' || t[end] == '-') && digits_at(t, end + 1, 2)) {
        // In "+02:00" this passes the sign and "02", then the next line adds three for ":00";
        // "+0200" adds two instead.
        end += 3;
        if (end < t.size() && t[end] == ':' && digits_at(t, end + 1, 2)) end += 3;
        else if (digits_at(t, end, 2)) end += 2;
    }
    return end - at;
}

std::string without_times(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = date_time_length(text, i)) {
            out += "<time>";
            i += n;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

std::string golden_text(const CliRun& run, const std::filesystem::path& cwd) {
    std::string text = "status " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
    std::error_code ec;
    const auto real = std::filesystem::canonical(cwd, ec);
    // The resolved path goes first: if it were "/private/tmp/x" for a `cwd` of "/tmp/x", the other
    // order would leave "/private<dir>".
    if (!ec) text = replace_all(text, real.string(), "<dir>");
    text = replace_all(text, cwd.string(), "<dir>");
    return without_times(text);
}

std::string check_golden(const std::filesystem::path& golden_dir, const std::string& name, const std::string& actual) {
    const auto file = golden_dir / (name + ".txt");
    const char* update = std::getenv("CORVANE_UPDATE_GOLDEN");
    // Any value other than "1" still compares.
    if (update && std::string(update) == "1") {
        std::ofstream(file, std::ios::binary) << actual;
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return "no golden file " + file.string() + "; the run gave:\n" + actual;
    std::ostringstream expected;
    expected << in.rdbuf();
    if (expected.str() == actual) return {};
    return "golden file " + file.string() + " differs.\n=== expected\n" + expected.str() + "=== actual\n" + actual;
}

}  // namespace corvane::testkit
