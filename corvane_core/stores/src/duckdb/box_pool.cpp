/*
 * Runs SQL calls in child processes, one worker per database file, and talks to each in lines of
 * JSON over its pipes. A call is spawned onto the pool's single io_context thread, where run()
 * finds or starts the worker, waits for its turn and exchanges one request for one answer. The
 * worker map and the workers' fields are touched on that thread alone and so need no mutex, but
 * they can change across any co_await. Workers leave when a call fails, when they sit idle, when
 * their last session ends or when room is needed.
 */
#include "corvane/duckdb/box_pool.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "corvane/async/fair_semaphore.hpp"
#include "corvane/duckdb/canonical_key.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/child_process.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/idle_descriptors.hpp"
#include "corvane/platform/self.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/json_write.hpp"

namespace corvane::duckdb {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBoxLogTarget = "corvane_core::duckdb";
// The most one answer may hold (its rows are bounded by the tool's limits).
constexpr std::size_t kMaxAnswer = std::size_t{64} << 20;
// What is kept of a worker's standard error, for the error when it dies.
constexpr std::size_t kErrorTail = 2048;
// How long a worker let go may take to close its database.
constexpr std::chrono::seconds kCloseGrace{5};
constexpr std::chrono::seconds kSweepEvery{1};

// 60000 ms reads "60 s", while 1500 ms stays "1500 ms" as it is no whole number of seconds.
std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

// Shared by the map and by the coroutines that use it, so one taken out of the map lives on until
// the last of them is done. Whoever finds gone already set leaves the ending of the process to the
// one that set it.
struct Worker {
    std::string key;
    std::string rules;  // what it was opened with, but its init
    std::optional<platform::ChildProcess> child;
    std::shared_ptr<platform::OutputTail> errors = std::make_shared<platform::OutputTail>(kErrorTail);
    std::string pending;  // bytes of the worker's output after the last answer
    async::FairSemaphore turn{1};
    Clock::time_point last_used = Clock::now();
    std::chrono::milliseconds idle{60000};
    std::set<std::string> sessions;
    std::size_t calls = 0;  // calls that hold or wait for its turn
    bool gone = false;
};

struct BoxPool::Impl {
    asio::io_context io;
    // Keeps io.run() from returning while no call or timer is pending.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::map<std::string, std::shared_ptr<Worker>> workers;
    // The files whose init ran in this process: a worker opened again runs none.
    std::set<std::string> initialised;
    std::atomic<std::size_t> count{0};
    asio::steady_timer sweeper{io};
    bool sweeping = false;
    std::unique_ptr<platform::IdleDescriptorHolder> idle_holder;
    std::thread thread;

    void publish() { count.store(workers.size()); }

    // Lets the worker go: a graceful one closes its database (its input
    // ends) and is killed only if it does not end by kCloseGrace.
    void retire(const std::shared_ptr<Worker>& w, bool graceful) {
        // The entry is compared with w itself, since a newer worker may stand under the same key
        // by now.
        if (auto it = workers.find(w->key); it != workers.end() && it->second == w) workers.erase(it);
        publish();
        if (w->gone) return;
        w->gone = true;
        if (!w->child) return;
        // The caller does not wait for the process to end; the coroutine's own copy of w keeps the
        // child object alive meanwhile.
        asio::co_spawn(
            io,
            [w, graceful]() -> asio::awaitable<void> {
                if (graceful) {
                    w->child->close_stdin();
                    asio::steady_timer grace(co_await asio::this_coro::executor, kCloseGrace);
                    using namespace asio::experimental::awaitable_operators;
                    // Whichever finishes first cancels the other; index 0 means the process ended
                    // by itself and needs no kill.
                    auto ended = co_await (w->child->wait() || grace.async_wait(asio::use_awaitable));
                    if (ended.index() == 0) co_return;
                }
                w->child->kill();
                (void)co_await w->child->wait();
            },
            asio::detached);
    }

    // A worker whose call failed ends before the call's failure is told:
    // the next call's fresh worker never finds the file still locked by it.
    asio::awaitable<void> retire_now(std::shared_ptr<Worker> w) {
        if (auto it = workers.find(w->key); it != workers.end() && it->second == w) workers.erase(it);
        publish();
        if (w->gone) co_return;
        w->gone = true;
        if (!w->child) co_return;
        w->child->kill();
        (void)co_await w->child->wait();
    }

    void sweep_later() {
        // At most one wait is pending. The timer stops once no worker is left, and the next
        // start() sets it going again.
        if (sweeping || workers.empty()) return;
        sweeping = true;
        sweeper.expires_after(kSweepEvery);
        sweeper.async_wait([this](boost::system::error_code ec) {
            sweeping = false;
            if (ec) return;
            const auto now = Clock::now();
            // Collected first, because retire() erases from the map this loop walks.
            std::vector<std::shared_ptr<Worker>> idle;
            for (auto& [key, w] : workers)
                if (w->calls == 0 && now - w->last_used >= w->idle) idle.push_back(w);
            for (auto& w : idle) retire(w, true);
            sweep_later();
        });
    }

    // What came of one line to the worker.
    struct Talk {
        enum class Kind : std::uint8_t { Answer, Lost, Bad } kind = Kind::Lost;
        Json answer;
        std::string why;  // for Bad
    };

    static asio::awaitable<Talk> talk(Worker& w, std::string line) {
        // Stays Lost unless set otherwise, so a broken pipe on writing or reading is told as the
        // worker's death by exchange().
        Talk out;
        auto [write_ec, written] =
            co_await asio::async_write(w.child->stdin_pipe(), asio::buffer(line), asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (write_ec) co_return out;
        auto [read_ec, n] = co_await asio::async_read_until(w.child->stdout_pipe(), asio::dynamic_buffer(w.pending, kMaxAnswer),
                                                            '\n', asio::as_tuple(asio::use_awaitable));
        // The buffer reached kMaxAnswer bytes without a newline.
        if (read_ec == asio::error::not_found) {
            out.kind = Talk::Kind::Bad;
            out.why = "the database worker's answer is larger than " + std::to_string(kMaxAnswer) + " bytes";
            co_return out;
        }
        if (read_ec) co_return out;
        // n counts the newline: for {"ok":true} and its newline n is 12, so 11 bytes are parsed
        // and 12 are removed. Bytes read beyond the line stay in pending for the next read.
        auto parsed = read_json(std::string_view(w.pending).substr(0, n - 1));
        w.pending.erase(0, n);
        if (!parsed) {
            out.kind = Talk::Kind::Bad;
            out.why = "the database worker answered in an unknown form";
            co_return out;
        }
        out.kind = Talk::Kind::Answer;
        out.answer = std::move(*parsed);
        co_return out;
    }

    // One line to the worker and its answer, within `limit`.
    asio::awaitable<Result<Json>> exchange(Worker& w, std::string line, std::chrono::milliseconds limit) {
        using namespace asio::experimental::awaitable_operators;
        line += '\n';
        asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
        // The limit covers the writing and the reading together. When it passes first, talk() is
        // cancelled but the worker may still be busy with the request, so the caller must end it:
        // its late answer would be read as the next call's.
        auto outcome = co_await (talk(w, std::move(line)) || deadline.async_wait(asio::use_awaitable));
        if (outcome.index() == 1) co_return Err{"the call ran past its time limit of " + seconds_text(limit)};
        Talk talked = std::move(std::get<0>(outcome));
        if (talked.kind == Talk::Kind::Answer) co_return std::move(talked.answer);
        if (talked.kind == Talk::Kind::Bad) co_return Err{std::move(talked.why)};
        std::string why = co_await death_of(w);
        co_return Err{std::move(why)};
    }

    // Why the worker's pipes ended: how it ended and what it last said.
    asio::awaitable<std::string> death_of(Worker& w) {
        using namespace asio::experimental::awaitable_operators;
        // The pipes can close shortly before the exit is known. If it does not come within this
        // time, the text goes out without a status.
        asio::steady_timer bound(co_await asio::this_coro::executor, std::chrono::seconds(2));
        auto ended = co_await (w.child->wait() || bound.async_wait(asio::use_awaitable));
        std::string why = "the database worker ended";
        if (ended.index() == 0) {
            const platform::ChildExit exit = std::get<0>(ended);
            why += exit.term_signal != 0 ? " (signal " + std::to_string(exit.term_signal) + ")"
                                         : " (exit status " + std::to_string(exit.exit_code) + ")";
        }
        const std::string said(util_trim(w.errors->text()));
        if (!said.empty()) why += ": " + said;
        co_return why;
    }

    static std::string_view util_trim(std::string_view s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
        // Of several lines only the last is kept: "loading", then "cannot open", gives "cannot
        // open".
        if (auto nl = s.rfind('\n'); nl != std::string_view::npos) s.remove_prefix(nl + 1);  // its last line
        return s;
    }

    asio::awaitable<Result<std::shared_ptr<Worker>>> start(std::string key, BoxSpec spec, std::string rules,
                                                           std::chrono::milliseconds limit) {
        auto w = std::make_shared<Worker>();
        w->key = std::move(key);
        w->rules = std::move(rules);
        // A file's init runs when this process first opens it, as with any open of it.
        const bool first = !initialised.contains(w->key);
        if (!first) spec.init.clear();
        platform::ChildOptions options;
        options.clean_env = true;  // none of the server's variables (its keys) reach the SQL
        options.stdin_mode = platform::ChildStdio::pipe;
        options.stdout_mode = platform::ChildStdio::pipe;
        options.stderr_mode = platform::ChildStdio::pipe;
        // Has the kernel kill the worker when its parent dies, so none stays behind holding a
        // file.
        options.parent_death_signal = SIGKILL;
        auto child = platform::ChildProcess::spawn(io.get_executor(), platform::ChildCommand{BoxPool::worker_program().string(), {}},
                                                   options);
        if (!child) co_return Err{"cannot start the database worker: " + child.error()};
        w->child.emplace(std::move(*child));
        // Read all the time, not just on failure: a worker that filled this pipe would block on
        // its next write to it. It also supplies the last words for death_of().
        asio::co_spawn(io, platform::drain_to_tail(std::move(w->child->stderr_pipe()), w->errors), asio::detached);
        // The first line a worker gets is its spec; requests follow only after it has answered
        // this one.
        auto opened = co_await exchange(*w, to_json_text(box_spec_to_json(spec)), limit);
        // A refusal from the worker is folded into the same error as a failed exchange, so one
        // branch ends the child for both.
        if (opened && !opened->value("ok", false)) opened = Err{opened->value("error", std::string("the database did not open"))};
        if (!opened) {
            w->child->kill();
            co_return Err{opened.error()};
        }
        const Json sandbox = opened->value("sandbox", Json::object());
        if (!sandbox.value("files", false) && spec.sandbox) warn_unconfined(sandbox.value("abi", 0));
        // Noted only after a successful open: when the first one fails, the next attempt still
        // sends the init. The worker enters the map here too, so a failed start leaves no entry
        // behind.
        initialised.insert(w->key);
        workers[w->key] = w;
        publish();
        sweep_later();
        co_return w;
    }

    void warn_unconfined(int abi) {
        static std::once_flag once;
        // Once per process, however many workers start without file rules.
        std::call_once(once, [abi] {
            log::warn(kBoxLogTarget,
                      "the kernel confines no database worker (no Landlock" +
                          std::string(abi > 0 ? " file rules" : "") +
                          "): a tool's SQL is held by the server's own checks alone",
                      {{"landlock_abi", abi}});
        });
    }

    // Room for one more worker: the one idle longest goes; an error when every one is busy.
    Result<void> make_room() {
        // Below the limit nothing is let go. At it, only a worker with no call holding or awaiting
        // its turn may be chosen, so a running call is never cut off to make room.
        if (workers.size() < kMaxWorkers) return {};
        std::shared_ptr<Worker> oldest;
        for (auto& [key, w] : workers)
            if (w->calls == 0 && (!oldest || w->last_used < oldest->last_used)) oldest = w;
        if (!oldest)
            return Err{"every database worker is busy (" + std::to_string(kMaxWorkers) + " of " +
                       std::to_string(kMaxWorkers) + "); try again in a moment"};
        retire(oldest, true);
        return {};
    }

    // One worker per file, however its path is written: the key is the
    // file's absolute path through its (made) folder's real one.
    static Result<std::string> key_of(BoxSpec& spec) {
        // The in-memory path serves as its own key, so in-memory calls with the same rules meet in
        // one worker.
        if (spec.path == kInMemoryPath) return spec.path;
        std::error_code ec;
        spec.path = std::filesystem::absolute(spec.path, ec).lexically_normal().string();
        if (ec) return Err{"the database's path: " + ec.message()};
        const auto parent = std::filesystem::path(spec.path).parent_path();
        platform::FsError err;
        // A file to be opened read-only gets no folder made for it.
        if (!spec.read_only_file && !parent.empty() && !platform::create_dir_all(parent, &err)) return Err{err.message};
        return canonical_key(spec.path);
    }

    asio::awaitable<Result<Json>> run(BoxSpec spec, BoxLimits limits, Json request, std::optional<std::string> session) {
        auto keyed = key_of(spec);
        if (!keyed) co_return Err{keyed.error()};
        const std::string key = std::move(*keyed);
        // Two specs that differ only in their init give the same text and so share a worker.
        BoxSpec without_init = spec;
        without_init.init.clear();
        std::string rules = to_json_text(box_spec_to_json(without_init));
        std::shared_ptr<Worker> w;
        if (auto it = workers.find(key); it != workers.end()) w = it->second;
        if (w && w->rules != rules) {
            // Another tool's rules: its calls end first, then the file is opened again with these.
            ++w->calls;
            // The raised count marks the worker as busy during this wait, so that neither the
            // sweep nor make_room() lets it go.
            auto permit = co_await w->turn.acquire();
            --w->calls;
            retire(w, true);
            // The file may stay locked until the old process has ended, so the new worker is
            // started only after that.
            if (w->child) (void)co_await w->child->wait();
            w = nullptr;
        }
        if (!w) {
            if (auto room = make_room(); !room) co_return Err{room.error()};
            auto started = co_await start(key, std::move(spec), std::move(rules), limits.time_limit);
            if (!started) co_return Err{started.error()};
            w = *started;
        }
        // Raised before waiting for the turn, so that a queued call already keeps the worker from
        // being let go as idle.
        ++w->calls;
        // Runs on every way out of the coroutine, the early return below included; a missed
        // decrement would keep the worker counted as busy for good. The idle time is counted from
        // here, the end of the call.
        struct Done {
            Worker& w;
            ~Done() {
                --w.calls;
                w.last_used = Clock::now();
            }
        } done{*w};
        auto permit = co_await w->turn.acquire();
        // A call ahead in the queue may have failed and ended this worker while this one waited
        // for its turn.
        if (w->gone) co_return Err{std::string("the database worker was let go; try again")};
        if (session) w->sessions.insert(*session);
        // The latest call decides how long the worker may sit idle.
        w->idle = limits.idle;
        Result<Json> answer = co_await exchange(*w, to_json_text(request), limits.time_limit);
        // Reached on a timeout, an oversized or unreadable answer, or a dead worker. An error the
        // worker itself reports in its JSON is an answer like any other: it goes back to the
        // caller and the worker stays.
        if (!answer) co_await retire_now(w);
        co_return answer;
    }
};

namespace {
std::atomic<BoxPool*> g_made{nullptr};
}  // namespace

BoxPool& BoxPool::shared() {
    static auto* pool = [] {
        auto* made = new BoxPool();  // never destroyed: its workers end with the process
        // Lets session_ended() see whether a pool exists, so that a process that never used one
        // does not start its thread just to release a session.
        g_made.store(made);
        return made;
    }();
    return *pool;
}

void BoxPool::session_ended(const std::string& session_id) {
    if (auto* pool = g_made.load()) pool->release_session(session_id);
}

BoxPool::BoxPool() : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    // A process short of descriptors lets its idle workers (and their pipes) go first.
    impl_->idle_holder = std::make_unique<platform::IdleDescriptorHolder>([this] { release_idle(); });
    impl_->thread = std::thread([impl] { impl->io.run(); });
    // The detached thread works on impl for as long as it runs, so the pool must live that long;
    // shared() ensures it by never deleting its own.
    impl_->thread.detach();
}

BoxPool::~BoxPool() = default;

std::filesystem::path BoxPool::worker_program() {
    // The order is the variable, then a program beside the running executable, then the bare name.
    // An empty variable counts as not set.
    if (auto named = platform::get_env("CORVANE_SQLBOX_BIN"); named && !named->empty()) return *named;
    if (auto self = platform::current_executable()) {
        auto beside = self->parent_path() / "sqlbox";
        std::error_code ec;
        if (std::filesystem::exists(beside, ec)) return beside;
    }
    return "sqlbox";
}

namespace {

// A call's answer as the pool's thread hands it over (the value a
// completion carries must be default-constructible).
asio::awaitable<std::optional<Result<Json>>> on_pool(asio::awaitable<Result<Json>> work) {
    co_return co_await std::move(work);
}

}  // namespace

asio::awaitable<Result<Json>> BoxPool::call(BoxSpec spec, BoxLimits limits, Json call, std::optional<std::string> session) {
    // The work runs on the pool's thread, while the caller resumes on its own executor.
    auto answer = co_await asio::co_spawn(
        impl_->io, on_pool(impl_->run(std::move(spec), limits, std::move(call), std::move(session))), asio::use_awaitable);
    co_return std::move(*answer);
}

Result<Json> BoxPool::call_blocking(BoxSpec spec, BoxLimits limits, Json call, std::optional<std::string> session) {
    // Must not be called on the pool's own thread: get() would block the very thread that has to
    // run the work.
    auto future = asio::co_spawn(impl_->io, on_pool(impl_->run(std::move(spec), limits, std::move(call), std::move(session))),
                                 asio::use_future);
    return std::move(*future.get());
}

void BoxPool::release_session(const std::string& session_id) {
    Impl* impl = impl_.get();
    // Posted because the map belongs to the pool's thread; the workers are let go some time after
    // this returns.
    asio::post(impl->io, [impl, session_id] {
        std::vector<std::shared_ptr<Worker>> done;
        // A worker goes only if this session used it, no other session is left and no call is
        // under way. One still busy just forgets the session and is left to the idle sweep.
        for (auto& [key, w] : impl->workers)
            if (w->sessions.erase(session_id) && w->sessions.empty() && w->calls == 0) done.push_back(w);
        for (auto& w : done) impl->retire(w, true);
    });
}

void BoxPool::release_idle() {
    Impl* impl = impl_.get();
    asio::post(impl->io, [impl] {
        // Takes every worker without a call, however short a time it has been idle.
        std::vector<std::shared_ptr<Worker>> idle;
        for (auto& [key, w] : impl->workers)
            if (w->calls == 0) idle.push_back(w);
        for (auto& w : idle) impl->retire(w, true);
    });
}

// Reads the atomic copy of the map's size, as the map itself may not be touched from other
// threads.
std::size_t BoxPool::workers() const { return impl_->count.load(); }

}  // namespace corvane::duckdb
