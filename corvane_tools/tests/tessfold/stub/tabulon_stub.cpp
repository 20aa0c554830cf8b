// A stand-in for the Tabulon program in tests. Each run appends one JSON line
// to the file named by TABULON_STUB_LOG: its arguments, working directory,
// TABULON_* variables and process id. Then it does the file effect of its
// command on plain-text "documents":
//   create DOC                    DOC holds "created"
//   add|import|set|remove DOC ... a line with the command appended to DOC
//   batch DOC --input JSON        "batch " and the dumped body appended
//   close DOC                     "closed" appended
//   merge TEMPLATE OUT --data F   OUT holds the template's and the data's texts
//   dump IN PATH -o JSON          JSON {"body": IN's text, "path": PATH}
//   view IN MODE -o OUT           OUT holds "MODE view of NAME" and IN's text;
//                                 for pdf the exporter in TABULON_PLUGIN_EXPORTER_PDF
//                                 is run as "EXPORTER export IN --out OUT"
//   view IN MODE ...              IN's text printed
// Faults, for every run or only for run number TABULON_STUB_FAIL_AT (counted
// by the log's lines) and only for the command TABULON_STUB_FAIL_VERB when
// set: TABULON_STUB_SLEEP (seconds), TABULON_STUB_STDOUT (printed instead),
// TABULON_STUB_BAD_UTF8 (bytes that are not UTF-8 printed), TABULON_STUB_BIG
// (that many bytes printed), TABULON_STUB_STDERR, TABULON_STUB_NO_OUTPUT (no
// file written), TABULON_STUB_EXIT (the exit code; no file effect).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const std::string& text, bool append = false) {
    std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
}

// The run's number: the log's line count after this run's line.
std::size_t log_run(const std::vector<std::string>& args) {
    const std::string log = env("TABULON_STUB_LOG");
    if (log.empty()) return 0;
    nlohmann::ordered_json line;
    line["args"] = args;
    line["cwd"] = fs::current_path().string();
    nlohmann::json vars = nlohmann::json::object();  // names in order
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        if (name.rfind("TABULON_", 0) == 0 && name.rfind("TABULON_STUB_", 0) != 0) vars[name] = entry.substr(eq + 1);
    }
    line["env"] = vars;
    line["pid"] = ::getpid();
    spit(log, line.dump() + "\n", true);
    std::ifstream in(log);
    std::size_t lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    return lines;
}

std::string option(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return "";
}

std::string joined(const std::vector<std::string>& args, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < args.size(); ++i) out += (i > from ? " " : "") + args[i];
    return out;
}

int run_exporter(const std::string& exporter, const std::string& in, const std::string& out) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> argv_text{exporter, "export", in, "--out", out};
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exporter.c_str(), argv.data());
        std::_Exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return 126;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

int perform(const std::vector<std::string>& args, bool write_files) {
    if (args.empty()) return 64;
    const std::string& verb = args[0];
    auto need = [&](std::size_t n) {
        if (args.size() >= n) return true;
        std::cerr << "stub: " << verb << " needs " << n - 1 << " arguments\n";
        return false;
    };
    if (verb == "create") {
        if (!need(2)) return 2;
        if (write_files) spit(args[1], "created\n");
        return 0;
    }
    if (verb == "add" || verb == "import" || verb == "set" || verb == "remove" || verb == "close" || verb == "batch") {
        if (!need(2)) return 2;
        if (!fs::is_regular_file(args[1])) {
            std::cerr << "stub: no document " << args[1] << "\n";
            return 2;
        }
        std::string line = verb == "close" ? std::string("closed") : verb + " " + joined(args, 2);
        if (verb == "batch") {
            auto dumped = nlohmann::json::parse(slurp(option(args, "--input")), nullptr, false);
            line = "batch " + (dumped.is_object() ? dumped.value("body", "") : std::string("?"));
        }
        if (write_files) spit(args[1], line + "\n", true);
        return 0;
    }
    if (verb == "merge") {
        if (!need(3)) return 2;
        if (write_files)
            spit(args[2], "merged " + slurp(args[1]) + " with " + slurp(option(args, "--data")) + "\n");
        return 0;
    }
    if (verb == "dump") {
        if (!need(3)) return 2;
        nlohmann::ordered_json body{{"body", slurp(args[1])}, {"path", args[2]}};
        if (write_files) spit(option(args, "-o"), body.dump());
        return 0;
    }
    if (verb == "view") {
        if (!need(3)) return 2;
        const std::string out = option(args, "-o");
        if (out.empty()) {
            std::cout << slurp(args[1]);
            return 0;
        }
        if (args[2] == "pdf") {
            const std::string exporter = env("TABULON_PLUGIN_EXPORTER_PDF");
            if (exporter.empty()) {
                std::cerr << "stub: no exporter plugin for pdf\n";
                return 4;
            }
            return run_exporter(exporter, args[1], out);
        }
        if (write_files) spit(out, args[2] + " view of " + fs::path(args[1]).filename().string() + "\n" + slurp(args[1]));
        return 0;
    }
    std::cerr << "stub: unknown command " << verb << "\n";
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::size_t run = log_run(args);
    const std::string fail_at = env("TABULON_STUB_FAIL_AT");
    const std::string fail_verb = env("TABULON_STUB_FAIL_VERB");
    const bool faulty = (fail_at.empty() || std::to_string(run) == fail_at) &&
                        (fail_verb.empty() || (!args.empty() && args[0] == fail_verb));
    if (!faulty) return perform(args, true);

    if (const std::string sleep = env("TABULON_STUB_SLEEP"); !sleep.empty())
        std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(sleep)));
    bool printed = false;
    if (const char* text = std::getenv("TABULON_STUB_STDOUT")) {
        std::cout << text;
        printed = true;
    }
    if (!env("TABULON_STUB_BAD_UTF8").empty()) {
        std::cout << "caf\xe9 \xff\xfe";
        printed = true;
    }
    if (const std::string big = env("TABULON_STUB_BIG"); !big.empty()) {
        const std::string block(64 * 1024, 'x');
        for (std::size_t left = std::stoul(big); left > 0;) {
            const std::size_t n = std::min(left, block.size());
            std::cout.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        printed = true;
    }
    std::cout.flush();
    if (const char* text = std::getenv("TABULON_STUB_STDERR")) std::cerr << text;
    if (const std::string code = env("TABULON_STUB_EXIT"); !code.empty()) return std::stoi(code);
    if (printed) {
        // The file effect without the command's own output.
        std::ostringstream discard;
        auto* saved = std::cout.rdbuf(discard.rdbuf());
        const int status = perform(args, env("TABULON_STUB_NO_OUTPUT").empty());
        std::cout.rdbuf(saved);
        return status;
    }
    return perform(args, env("TABULON_STUB_NO_OUTPUT").empty());
}
