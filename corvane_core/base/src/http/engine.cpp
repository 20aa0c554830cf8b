#include "engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

#include "corvane/async/detail/completion_batch.hpp"
#include "corvane/async/serial.hpp"

namespace corvane::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr int kRead = 0;
constexpr int kWrite = 1;

int poll_flag(int direction) { return direction == kRead ? CURL_POLL_IN : CURL_POLL_OUT; }
int select_flag(int direction) { return direction == kRead ? CURL_CSELECT_IN : CURL_CSELECT_OUT; }

// The executor the engine's strand runs on: the context's own, so that the
// engine is not tied to whatever strand the first caller happened to use, and
// one that does not count as work (the engine must not keep its context
// running).
asio::any_io_executor base_executor(const asio::any_io_executor& executor) {
    if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>())
        return base_executor(strand->get_inner_executor());
    if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>())
        return base_executor(strand->get_inner_executor());
    return asio::prefer(executor, asio::execution::outstanding_work.untracked);
}

// Owns each context's engine and shuts it down with the context.
class EngineService final : public asio::execution_context::service {
public:
    using key_type = EngineService;
    static inline asio::execution_context::id id;

    explicit EngineService(asio::execution_context& context) : asio::execution_context::service(context) {}

    std::shared_ptr<Engine> engine(const asio::any_io_executor& executor) {
        std::lock_guard lock(mutex_);
        if (!engine_) engine_ = std::make_shared<Engine>(base_executor(executor));
        return engine_;
    }

private:
    void shutdown() override {
        std::shared_ptr<Engine> engine;
        {
            std::lock_guard lock(mutex_);
            engine = engine_;
        }
        if (engine) engine->shut_down();
    }

    std::mutex mutex_;
    std::shared_ptr<Engine> engine_;
};

}  // namespace

// One socket curl waits on. Sockets of connections are opened by the engine
// for curl and owned here; a descriptor curl opened itself (a resolver's
// wake-up pipe) is watched through a copy, so that curl closing its number
// never disturbs a wait registered for another file.
struct Engine::Watch {
    curl_socket_t fd = CURL_SOCKET_BAD;
    std::optional<tcp::socket> own;
    std::optional<asio::posix::stream_descriptor> copy;
    // Write waits of an own socket go to a copy of it, made while curl waits
    // to write (to connect, or to send what did not fit). The reactor keeps
    // a descriptor registered for writing once a write wait was queued on
    // it, and re-registers it with every read wait: an own socket that had
    // one would be reported writable at once after each piece it reads.
    std::optional<asio::posix::stream_descriptor> writer;
    std::optional<platform::DescriptorIdentity> identity;  // of the file `copy` stands for
    int wanted = 0;                                        // CURL_POLL_* curl asked for
    bool armed[2] = {false, false};                        // a wait is queued, per direction
    // How often in a row curl's wish to write on an own socket was answered
    // at once, without a wait (until curl no longer waits to write).
    unsigned write_offers = 0;
    unsigned generation[2] = {0, 0};                       // bumped when queued waits are called off
    bool closed = false;

    template <class Handler>
    void async_wait(int direction, Handler&& handler) {
        if (direction == kWrite && writer) {
            writer->async_wait(asio::posix::descriptor_base::wait_write, std::forward<Handler>(handler));
        } else if (own) {
            own->async_wait(direction == kRead ? tcp::socket::wait_read : tcp::socket::wait_write,
                            std::forward<Handler>(handler));
        } else {
            copy->async_wait(direction == kRead ? asio::posix::descriptor_base::wait_read
                                                : asio::posix::descriptor_base::wait_write,
                             std::forward<Handler>(handler));
        }
    }
};

Engine::Engine(const asio::any_io_executor& executor) {
    init_curl();
    strand_.emplace(async::serial_executor(executor));
    timer_.emplace(*strand_);
    multi_ = open_multi();
    holder_.emplace([this] {
        std::lock_guard lock(gate_);
        if (stopped_) return;
        asio::post(*strand_, [this] { release_idle(); });
    });
}

Engine::~Engine() { shut_down(); }

Transfer::SocketHooks Engine::socket_hooks() {
    return {&Engine::open_socket, &Engine::close_socket, &Engine::goaway, this};
}

void Engine::start(std::unique_ptr<Transfer> transfer) {
    std::unique_lock lock(gate_);
    if (stopped_ || !multi_) {
        lock.unlock();
        transfer->fail("the HTTP client is shut down");
        return;
    }
    if (async::runs_here(*strand_)) {
        // Started from the engine's own thread: the request goes out now,
        // before the caller goes on (and writes a reply of its own, say),
        // not after whatever that thread has queued meanwhile.
        lock.unlock();
        add(std::move(transfer));
        act(CURL_SOCKET_TIMEOUT, 0);
        return;
    }
    asio::post(*strand_, [this, t = std::move(transfer)]() mutable { add(std::move(t)); });
}

void Engine::start(std::shared_ptr<OwnTransfer> transfer) {
    std::unique_lock lock(gate_);
    if (stopped_) {
        lock.unlock();
        transfer->fail("the HTTP client is shut down");
        return;
    }
    if (async::runs_here(*strand_)) {
        // As for curl's transfers: the request goes out before the caller goes on.
        lock.unlock();
        run_own(std::move(transfer));
        return;
    }
    asio::post(*strand_, [this, t = std::move(transfer)]() mutable { run_own(std::move(t)); });
}

void Engine::run_own(std::shared_ptr<OwnTransfer> transfer) {
    if (stopping_) {
        transfer->fail("the HTTP client is shut down");
        return;
    }
    if (curl_origins_.contains(transfer->origin())) {
        hand_to_curl(*transfer);
        return;
    }
    const auto id = transfer->id();
    auto run = transfer->run(*strand_, kept_own_);
    own_.emplace(id, std::move(transfer));
    kept_own_.note_running(own_.size());
    asio::co_spawn(*strand_, std::move(run), [self = shared_from_this(), id](const std::exception_ptr&) {
        auto it = self->own_.find(id);
        if (it == self->own_.end()) return;
        const auto own = std::move(it->second);
        self->own_.erase(it);
        if (own->refused() && !self->stopping_) {
            self->curl_origins_.insert(own->origin());
            self->hand_to_curl(*own);
        }
    });
}

void Engine::hand_to_curl(OwnTransfer& own) {
    const auto id = own.id();
    auto parts = own.hand_over();
    auto transfer = Transfer::create(id, parts.options, std::move(parts.request), std::move(parts.head),
                                     std::move(parts.body.body), std::move(parts.body.rest),
                                     std::move(parts.body.flow), socket_hooks());
    if (!transfer || !multi_) return;  // the reader hears that the transfer ended without a response
    add(std::move(*transfer));
    act(CURL_SOCKET_TIMEOUT, 0);
}

void Engine::cancel(std::uint64_t id) {
    std::lock_guard lock(gate_);
    if (stopped_) return;
    asio::post(*strand_, [this, id] { remove(id); });
}

void Engine::keep_reading(std::uint64_t id, std::chrono::milliseconds max_wait) {
    std::lock_guard lock(gate_);
    if (stopped_) return;
    asio::post(*strand_, [this, id, max_wait] {
        if (stopping_) return;
        if (auto own = own_.find(id); own != own_.end()) {
            own->second->keep_reading(max_wait);
            return;
        }
        if (!transfers_.contains(id)) return;  // ended already
        auto [it, fresh] = rest_deadlines_.try_emplace(id, *strand_);
        if (!fresh) return;
        it->second.expires_after(max_wait);
        it->second.async_wait([this, id](const boost::system::error_code& ec) {
            if (ec || stopping_) return;  // the transfer ended first
            end(id);
        });
        // Held for a reader that no longer reads: the rest is dropped as it comes.
        go_on(id);
    });
}

void Engine::resume(std::uint64_t id) {
    std::lock_guard lock(gate_);
    if (stopped_) return;
    asio::post(*strand_, [this, id] { go_on(id); });
}

void Engine::go_on(std::uint64_t id) {
    if (stopping_) return;
    if (auto own = own_.find(id); own != own_.end()) {
        own->second->resume();
        return;
    }
    auto it = transfers_.find(id);
    if (it == transfers_.end() || !it->second->held()) return;  // ended, or let go on already
    Transfer& transfer = *it->second;
    if (!transfer.go_on()) {
        end(id);
        return;
    }
    // The idle wait stopped when it found the transfer held; it counts from
    // now (unless curl held the transfer again at once).
    if (const auto idle = transfer.idle_limit(); idle && !transfer.held())
        watch_idle(id, transfer.last_received() + *idle);
}

void Engine::shut_down() {
    holder_.reset();  // before the gate: the registry's lock comes first
    {
        std::lock_guard lock(gate_);
        if (stopped_) return;
        stopped_ = true;
    }
    stopping_ = true;
    if (multi_) {
        for (auto& [id, transfer] : transfers_) curl_multi_remove_handle(multi_, transfer->handle());
        transfers_.clear();
        curl_multi_cleanup(multi_);  // closes the kept connections through close_socket
        multi_ = nullptr;
    }
    for (auto& [fd, w] : watches_) discard(*w);
    watches_.clear();
    for (auto& [id, own] : own_) own->cancel();
    own_.clear();
    kept_own_.close_all();
    rest_deadlines_.clear();
    idle_timers_.clear();
    // Nothing may hold the strand beyond the context's shut-down.
    timer_.reset();
    strand_.reset();
}

void Engine::add(std::unique_ptr<Transfer> transfer) {
    if (stopping_) {
        transfer->fail("the HTTP client is shut down");
        return;
    }
    if (const CURLMcode rc = curl_multi_add_handle(multi_, transfer->handle()); rc != CURLM_OK) {
        transfer->fail(curl_multi_strerror(rc));
        return;
    }
    const auto id = transfer->id();
    const auto idle = transfer->idle_limit();
    const auto due = transfer->last_received() + idle.value_or(std::chrono::milliseconds(0));
    transfers_.emplace(id, std::move(transfer));
    keep_connections_for(transfers_.size());
    if (idle) watch_idle(id, due);
}

void Engine::watch_idle(std::uint64_t id, std::chrono::steady_clock::time_point due) {
    auto& timer = idle_timers_.try_emplace(id, *strand_).first->second;
    timer.expires_at(due);
    timer.async_wait([this, id](const boost::system::error_code& ec) {
        if (ec || stopping_) return;  // the transfer ended first
        on_idle(id);
    });
}

void Engine::on_idle(std::uint64_t id) {
    auto it = transfers_.find(id);
    // Gone, or read for its connection's sake only: that has its own deadline.
    if (it == transfers_.end() || it->second->discarding()) {
        idle_timers_.erase(id);
        return;
    }
    Transfer& transfer = *it->second;
    // Held while its reader is behind: the server is not silent, the reader
    // is slow. The wait starts again when the transfer goes on.
    if (transfer.held()) return;
    const auto limit = *transfer.idle_limit();
    const auto due = transfer.last_received() + limit;
    if (std::chrono::steady_clock::now() < due) {
        watch_idle(id, due);
        return;
    }
    transfer.fail(silence_message(limit));
    end(id);
}

void Engine::remove(std::uint64_t id) {
    if (auto own = own_.find(id); own != own_.end()) {
        if (!own->second->discarding()) own->second->cancel();  // else read to its end, or until its deadline
        return;
    }
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;  // ended already
    if (it->second->discarding()) return;  // read to its end, or until its deadline
    end(id);
}

void Engine::end(std::uint64_t id) {
    rest_deadlines_.erase(id);
    idle_timers_.erase(id);
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    auto transfer = std::move(it->second);
    transfers_.erase(it);
    curl_multi_remove_handle(multi_, transfer->handle());
    if (transfers_.empty()) forget_timeout();
    if (release_until_ && transfers_.empty()) {
        // Not from inside curl's call that ended it: a moment later.
        asio::post(*strand_, [this] { release_if_idle(); });
    }
}

void Engine::act(curl_socket_t fd, int events) {
    if (stopping_) return;
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    collect_done();
    release_if_idle();
}

void Engine::act_and_deliver(curl_socket_t fd, int events) {
    async::detail::CompletionBatch batch(asio::query(*strand_, asio::execution::context));
    act(fd, events);
    batch.run();
}

void Engine::collect_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode rc = message->data.result;
        Transfer* raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
        curl_multi_remove_handle(multi_, easy);
        if (!raw) continue;
        auto it = transfers_.find(raw->id());
        if (it == transfers_.end()) continue;
        auto transfer = std::move(it->second);
        transfers_.erase(it);
        rest_deadlines_.erase(raw->id());
        idle_timers_.erase(raw->id());
        if (transfer->finish(rc)) add(std::move(transfer));  // sent again, on another connection
    }
    if (transfers_.empty()) forget_timeout();
}

void Engine::watch(curl_socket_t fd, int what) {
    auto it = watches_.find(fd);
    std::shared_ptr<Watch> w = it == watches_.end() ? nullptr : it->second;
    if (what == CURL_POLL_REMOVE) {
        if (!w) return;
        if (w->copy) {
            discard(*w);
            watches_.erase(fd);
        } else {
            // A kept connection: no waits while it is idle.
            w->wanted = 0;
            stop_waits(*w);
            close_writer(*w);
        }
        return;
    }
    if (w && w->copy && platform::descriptor_identity(fd) != w->identity) {
        // curl closed its descriptor unannounced and the number came back for another file.
        discard(*w);
        watches_.erase(fd);
        w.reset();
    }
    if (!w) {
        auto copy = copy_of(fd);
        if (!copy) return;  // the transfer ends at its time-out
        w = std::make_shared<Watch>();
        w->fd = fd;
        w->identity = platform::descriptor_identity(fd);
        w->copy = std::move(copy);
        watches_[fd] = w;
    }
    const bool dropped = (w->armed[kRead] && !(what & CURL_POLL_IN)) || (w->armed[kWrite] && !(what & CURL_POLL_OUT));
    w->wanted = what;
    if (dropped) stop_waits(*w);
    if (!(what & CURL_POLL_OUT)) {
        close_writer(*w);
        w->write_offers = 0;
    }
    arm(w);
}

std::optional<asio::posix::stream_descriptor> Engine::copy_of(curl_socket_t fd) {
    auto copy = platform::duplicate_descriptor(fd);
    if (!copy) return std::nullopt;
    asio::posix::stream_descriptor watched(*strand_);
    boost::system::error_code ec;
    watched.assign(*copy, ec);
    if (ec) {
        platform::close_descriptor(*copy);
        return std::nullopt;
    }
    return watched;
}

void Engine::close_writer(Watch& w) {
    if (!w.writer) return;
    boost::system::error_code ec;
    w.writer->close(ec);  // a wait still queued ends with operation_aborted
    w.writer.reset();
}

void Engine::arm(const std::shared_ptr<Watch>& w) {
    if (w->closed || stopping_) return;
    // The reactor registers the descriptor anew whenever a wait is queued on
    // it, so a socket that became ready while no wait was queued is reported
    // at once: no look of our own is needed.
    for (int d : {kRead, kWrite}) {
        if (!(w->wanted & poll_flag(d)) || w->armed[d]) continue;
        if (d == kWrite && w->own && !w->writer && offer_write(*w)) {
            w->armed[d] = true;
            asio::post(*strand_, [this, w, d, generation = w->generation[d]] { on_ready(w, d, generation, {}); });
            continue;
        }
        if (d == kWrite && w->own && !w->writer) w->writer = copy_of(w->fd);  // none: the socket itself
        w->armed[d] = true;
        w->async_wait(d, [this, w, d, generation = w->generation[d]](const boost::system::error_code& ec) {
            on_ready(w, d, generation, ec);
        });
    }
}

bool Engine::offer_write(Watch& w) {
    // An own socket curl wants to write on is nearly always writable (a
    // kept connection about to take a request, the rest of a request body
    // that did not go out in one piece): curl is told so at once, the first
    // time on trust, then when a look finds room, and tries. A socket with
    // no room gets a wait on a copy; so does one whose writes stay wanted
    // after many offers in a row (curl wanting to write without writing).
    constexpr unsigned kOffersInARow = 256;
    if (w.write_offers >= kOffersInARow) return false;
    if (w.write_offers > 0 && !platform::descriptor_readiness(w.fd).writable) return false;
    ++w.write_offers;
    return true;
}

void Engine::on_ready(const std::shared_ptr<Watch>& w, int direction, unsigned generation,
                      const boost::system::error_code& ec) {
    if (generation != w->generation[direction]) return;  // called off meanwhile
    w->armed[direction] = false;
    if (w->closed || stopping_ || ec == asio::error::operation_aborted) return;
    if (!(w->wanted & poll_flag(direction))) return;
    act_and_deliver(w->fd, ec ? CURL_CSELECT_ERR : select_flag(direction));
    arm(w);
}

void Engine::stop_waits(Watch& w) {
    boost::system::error_code ec;
    if (w.own) {
        w.own->cancel(ec);
    } else if (w.copy) {
        w.copy->cancel(ec);
    }
    if (w.writer) w.writer->cancel(ec);
    for (int d : {kRead, kWrite}) {
        if (w.armed[d]) ++w.generation[d];
        w.armed[d] = false;
    }
}

void Engine::discard(Watch& w) {
    if (w.closed) return;
    stop_waits(w);
    w.closed = true;
    boost::system::error_code ec;
    close_writer(w);
    if (w.own) w.own->close(ec);
    if (w.copy) w.copy->close(ec);
}

int Engine::socket_callback(CURL*, curl_socket_t fd, int what, void* engine, void*) {
    static_cast<Engine*>(engine)->watch(fd, what);
    return 0;
}

int Engine::timer_callback(CURLM*, long timeout_ms, void* engine) {
    auto* self = static_cast<Engine*>(engine);
    if (self->stopping_) return 0;
    const unsigned generation = ++self->timer_generation_;
    if (timeout_ms < 0) {
        self->forget_timeout();
        return 0;
    }
    // curl must not be called back from inside this callback: the action
    // runs later on the strand, even for a time-out of 0.
    if (timeout_ms == 0) {
        self->deadline_.reset();
        // Due at once (a transfer just added, say): queued on the strand
        // behind the current handler, without a round through the timer queue.
        asio::post(*self->strand_, [self, generation] {
            if (generation == self->timer_generation_) self->act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }
    // curl moves its time-out after nearly every action, mostly later: the
    // wait armed already is kept when it comes first, and the timer queue is
    // touched only when the time-out comes sooner than that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    self->deadline_ = deadline;
    if (self->timer_expiry_ && *self->timer_expiry_ <= deadline) return 0;
    self->arm_timer(deadline);
    return 0;
}

void Engine::forget_timeout() {
    deadline_.reset();
    // A wait still armed would keep the context busy until it fires, for
    // nothing (a context whose work is done would not end meanwhile).
    if (timer_expiry_) {
        timer_expiry_.reset();
        timer_->cancel();
    }
}

void Engine::arm_timer(std::chrono::steady_clock::time_point expiry) {
    timer_expiry_ = expiry;
    timer_->expires_at(expiry);  // a wait still armed ends with operation_aborted
    timer_->async_wait([this](const boost::system::error_code& ec) { on_timer(ec); });
}

void Engine::on_timer(const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted || stopping_) return;  // replaced by a sooner wait, or shutting down
    timer_expiry_.reset();
    if (!deadline_) return;  // curl no longer wants it
    if (std::chrono::steady_clock::now() < *deadline_) {
        arm_timer(*deadline_);  // moved later meanwhile
        return;
    }
    deadline_.reset();
    act_and_deliver(CURL_SOCKET_TIMEOUT, 0);
}

curl_socket_t Engine::open_socket(void* engine, curlsocktype purpose, curl_sockaddr* address) {
    auto* self = static_cast<Engine*>(engine);
    if (purpose != CURLSOCKTYPE_IPCXN || self->stopping_ || address->socktype != tcp::v4().type())
        return CURL_SOCKET_BAD;
    std::optional<tcp> protocol;
    if (address->family == tcp::v4().family()) protocol = tcp::v4();
    if (address->family == tcp::v6().family()) protocol = tcp::v6();
    if (!protocol) return CURL_SOCKET_BAD;
    auto w = std::make_shared<Watch>();
    w->own.emplace(*self->strand_);
    boost::system::error_code ec;
    w->own->open(*protocol, ec);
    if (ec) return CURL_SOCKET_BAD;
    w->fd = w->own->native_handle();
    if (auto it = self->watches_.find(w->fd); it != self->watches_.end()) {
        // A copy left for a number curl closed without saying so.
        self->discard(*it->second);
        self->watches_.erase(it);
    }
    self->watches_[w->fd] = w;
    return w->fd;
}

void Engine::goaway(void* engine, const ConnectionEnds& connection, std::uint32_t last_stream) {
    for (auto& [id, transfer] : static_cast<Engine*>(engine)->transfers_) transfer->goaway(connection, last_stream);
}

int Engine::close_socket(void* engine, curl_socket_t fd) {
    auto* self = static_cast<Engine*>(engine);
    auto it = self->watches_.find(fd);
    if (it != self->watches_.end() && it->second->own) {
        self->discard(*it->second);
        self->watches_.erase(it);
        return 0;
    }
    platform::close_descriptor(fd);
    return 0;
}

std::shared_ptr<Engine> engine_for(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    return asio::use_service<EngineService>(context).engine(executor);
}

}  // namespace corvane::http::detail
