#pragma once
// Running the loadwren program in a directory of its own, and looking for
// the server processes it left behind.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace loadwren::testkit {

// The whole content of the file at `p`; empty when it cannot be read.
std::string slurp(const std::filesystem::path& p);

struct ProgramRun {
    int exit_code = -1;
    std::string out, err;
};

// Runs loadwren with `args` in `cwd` to its end; the environment is ours
// plus `env`.
ProgramRun run_loadwren(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env = {});

// loadwren running in the background, its output in files of `cwd`.
class LoadwrenProcess {
public:
    LoadwrenProcess(const std::filesystem::path& cwd, const std::vector<std::string>& args);
    ~LoadwrenProcess();
    LoadwrenProcess(const LoadwrenProcess&) = delete;
    LoadwrenProcess& operator=(const LoadwrenProcess&) = delete;

    void signal(int sig) const;
    bool wait_output(const std::string& text, std::chrono::milliseconds timeout) const;
    // The exit status (128 + signal when a signal ended it), or -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds timeout);
    std::string out() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path out_, err_;
};

// The processes running the server program whose working directory is `dir`.
std::vector<pid_t> servers_in(const std::filesystem::path& dir);

// Polls until no server runs in `dir`, up to `timeout`.
bool no_server_in(const std::filesystem::path& dir, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace loadwren::testkit
