#pragma once
// Child programs that run alongside the caller on the Asio runtime.
//
// A child is started from an argument vector (never through a shell unless the
// command was made with ChildCommand::shell) in a process group of its own, so
// that a time limit or a kill reaches everything it started in that group. Its
// standard streams are non-blocking pipes read and written as Asio streams; its
// end is learnt from a pidfd watched by the reactor (no SIGCHLD handler, no
// waiting thread) and it is always reaped. No descriptor of ours leaks into it
// and it starts with default signal dispositions and an empty signal mask.
//
// The object is not meant to be used by two threads at once, except that
// wait(), terminate() and kill() are safe from anywhere. Destroying it while the
// child still runs kills the child's process group; the child is then reaped in
// the background. The process keeps count of its children until they are
// reaped, so that it can end them all when it stops (end_children).
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/util/result.hpp"

namespace corvane::platform {

// What to run.
struct ChildCommand {
    // Looked up on PATH when it holds no '/': the PATH of the child's
    // environment when that defines one, else ours.
    std::string program;
    // The arguments after the program name, passed as they are.
    std::vector<std::string> args;

    // `/bin/sh -c <script>`: the text is read by a shell. Only for callers
    // that mean to run shell text (a user's command line, say).
    static ChildCommand shell(std::string script);
};

enum class ChildStdio : std::uint8_t {
    pipe,     // a pipe to us: stdin_pipe() / stdout_pipe() / stderr_pipe()
    null,     // /dev/null
    inherit,  // the caller's own descriptor
};

// One more pipe, placed at descriptor `child_fd` (3 or above) in the child:
// for programs that take a control channel on extra descriptors.
struct ChildExtraPipe {
    int child_fd = 3;
    bool child_writes = true;  // the child writes and we read; false: the other way round
};

struct ChildOptions {
    std::optional<std::filesystem::path> cwd;  // must exist
    bool clean_env = false;                    // start from an empty environment instead of ours
    std::vector<std::pair<std::string, std::string>> env;  // added to, or replacing in, that environment
    ChildStdio stdin_mode = ChildStdio::pipe;
    ChildStdio stdout_mode = ChildStdio::pipe;
    ChildStdio stderr_mode = ChildStdio::pipe;
    bool stderr_to_stdout = false;  // standard error goes where standard output goes (stderr_mode is ignored)
    std::vector<ChildExtraPipe> extra_pipes;
    // When set, the whole process group gets SIGTERM after this long, and
    // SIGKILL `kill_grace` later. Real (steady clock) time: children do not
    // follow a test's manual clock.
    std::optional<std::chrono::steady_clock::duration> time_limit;
    std::chrono::steady_clock::duration kill_grace = std::chrono::seconds(2);
    // When set, the child gets this signal when the thread that started it
    // ends (with it, when this process dies, even by SIGKILL), so a helper
    // process cannot outlive its owner. Start such a child from a thread
    // that lives as long as the child should.
    std::optional<int> parent_death_signal;
};

// How a child ended.
struct ChildExit {
    int exit_code = 0;        // its exit status when it ended by itself (-1: unknown, reaped elsewhere)
    int term_signal = 0;      // the signal that ended it; 0 when it exited
    bool timed_out = false;   // the time limit fired
    bool killed = false;      // terminate() or kill() was called before it ended

    bool exited() const { return term_signal == 0; }
    bool success() const { return term_signal == 0 && exit_code == 0; }
    // The shell's convention: the exit status, or 128 + the signal number.
    int code() const { return term_signal != 0 ? 128 + term_signal : exit_code; }
};

class ChildProcess {
public:
    // Starts the program; its pipes and the watch on its end live on
    // `executor`. Fails with a text saying why: "program not found: <name>",
    // "working directory not found: <dir>", "cannot start <name>: <reason>"…
    static Result<ChildProcess, std::string> spawn(const boost::asio::any_io_executor& executor,
                                                   const ChildCommand& command, const ChildOptions& options = {});

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The child's process id, which is also its process group id.
    pid_t pid() const;

    // The parent ends of the pipes (closed descriptors for streams that are not pipes).
    boost::asio::posix::stream_descriptor& stdin_pipe();
    boost::asio::posix::stream_descriptor& stdout_pipe();
    boost::asio::posix::stream_descriptor& stderr_pipe();
    boost::asio::posix::stream_descriptor& extra_pipe(std::size_t index);  // in the order of extra_pipes
    // Closes our end of the child's standard input: it reads end-of-file.
    void close_stdin();

    // Waits until the child has ended and been reaped; at once when it has.
    // Several waiters may wait together. Honours per-operation cancellation.
    boost::asio::awaitable<ChildExit> wait();
    // How it ended, once it has.
    std::optional<ChildExit> exit_status() const;

    // SIGTERM to the process group, then SIGKILL after kill_grace.
    void terminate();
    // SIGKILL to the process group now.
    void kill();

private:
    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The last bytes of a stream, for a child whose output is read all the
// while it runs (so it never blocks on a full pipe) but only the end of
// which matters. Safe to use from several threads.
class OutputTail {
public:
    explicit OutputTail(std::size_t capacity) : capacity_(capacity) {}
    void append(std::string_view bytes);
    void finish();
    // The kept bytes: the last `capacity` of all appended.
    std::string text() const;
    // Whether the stream has ended (finish() was called).
    bool finished() const;

private:
    mutable std::mutex mu_;
    std::size_t capacity_;
    std::string kept_;
    bool finished_ = false;
};

// Reads `pipe` until it ends or fails, keeping its tail, then marks the tail finished.
boost::asio::awaitable<void> drain_to_tail(boost::asio::posix::stream_descriptor pipe, std::shared_ptr<OutputTail> tail);

// The children started and not reaped yet.
std::size_t running_children();

// From now on no child starts: spawn fails with "no child is started: the
// process is stopping". For a process that stops, before end_children.
void refuse_children();

// Ends every child not reaped yet, as the process stops: SIGTERM to each
// one's process group (what it started goes too), then SIGKILL to the groups
// of those not reaped within `grace`. Returns once they are all reaped, or a
// second after the SIGKILL; how many there were. Their reaping needs the
// executors they were started on to run meanwhile; the call blocks: run it
// on the blocking pool.
std::size_t end_children(std::chrono::steady_clock::duration grace);

// Running a child to its end while collecting its output.
struct ChildRunOptions {
    ChildOptions child;
    std::string stdin_data;  // written to the child's standard input, which is then closed
    // Output beyond these is read and dropped (the child is never blocked on a full pipe).
    std::size_t max_stdout_bytes = std::size_t{16} << 20;
    std::size_t max_stderr_bytes = std::size_t{16} << 20;
    // After the child has ended, its pipes are read only until end-of-file or
    // for this long, so that something it left running with the pipes open
    // cannot hold the caller.
    std::chrono::steady_clock::duration drain_after_exit = std::chrono::milliseconds(300);
    // Called with the child's process id as soon as it runs, before anything
    // is read or written, on the caller's executor.
    std::function<void(pid_t)> started;
};

struct ChildRunOutput {
    ChildExit exit;
    pid_t pid = 0;  // also its process group id
    std::string stdout_text;  // raw bytes
    std::string stderr_text;
    bool stdout_truncated = false;
    bool stderr_truncated = false;
};

// Starts `command`, feeds it `stdin_data`, collects its output and waits for it
// to end. Fails only when it cannot be started. Cancelling the operation kills
// the child's process group.
boost::asio::awaitable<Result<ChildRunOutput, std::string>> run_child(ChildCommand command,
                                                                      ChildRunOptions options = {});

}  // namespace corvane::platform
