#pragma once
// Helpers shared by the core tests.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "corvane/async/serial.hpp"
#include "corvane/values/event.hpp"
#include "corvane/values/listener.hpp"
#include "corvane/values/services.hpp"

namespace corvane::testkit {

// Whether `done()` comes true within `limit` (asked every 20 ms): for a test
// that waits for an effect of a background thread.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The context is marked as one only the calling thread runs, as the
// server's connection contexts are.
inline void run(boost::asio::awaitable<void> aw) {
    boost::asio::io_context io;
    async::mark_one_thread(io);
    std::exception_ptr error;
    boost::asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error) std::rethrow_exception(error);
}

// Runs an awaitable to completion on a private io_context and returns its value.
template <class T>
T run(boost::asio::awaitable<T> aw) {
    std::optional<T> out;
    run([](boost::asio::awaitable<T> a, std::optional<T>& o) -> boost::asio::awaitable<void> {
        o.emplace(co_await std::move(a));
    }(std::move(aw), out));
    return std::move(*out);
}

// A listener that keeps every event it sees, optionally appending its name to a shared trace.
class RecordingListener : public KernelListener {
public:
    explicit RecordingListener(std::string name = {}, std::shared_ptr<std::vector<std::string>> trace = nullptr)
        : name_(std::move(name)), trace_(std::move(trace)) {}

    boost::asio::awaitable<void> on_event(const KernelEvent& event) override {
        std::lock_guard lk(mu_);
        events_.push_back(event);
        if (trace_) trace_->push_back(name_ + ":" + std::string(event.event_type()));
        co_return;
    }
    std::vector<KernelEvent> events() const {
        std::lock_guard lk(mu_);
        return events_;
    }
    // A copy of the newest event (the listener must have seen one).
    KernelEvent last() const {
        std::lock_guard lk(mu_);
        return events_.back();
    }
    std::vector<std::string> types() const {
        std::lock_guard lk(mu_);
        std::vector<std::string> out;
        for (const auto& e : events_) out.emplace_back(e.event_type());
        return out;
    }

private:
    std::string name_;
    std::shared_ptr<std::vector<std::string>> trace_;
    mutable std::mutex mu_;
    std::vector<KernelEvent> events_;
};

// A message store that records rows and can be told to fail.
class FakeMessageStore : public MessageBackend {
public:
    struct Row {
        std::string scope, role, kind, content;
        std::optional<std::string> meta;
    };
    Result<std::int64_t> append(const std::string& scope, const std::string& role, const std::string& content,
                                const std::optional<std::string>& meta) override {
        return append_kind(scope, role, "message", content, meta);
    }
    Result<std::int64_t> append_kind(const std::string& scope, const std::string& role, const std::string& kind,
                                     const std::string& content, const std::optional<std::string>& meta) override {
        std::lock_guard lk(mu_);
        if (fail) return Err{std::string("disk full")};
        rows.push_back({scope, role, kind, content, meta});
        return static_cast<std::int64_t>(rows.size());
    }
    Result<std::vector<StoredMessage>> search(const std::string&, const std::string&, std::size_t) override {
        return std::vector<StoredMessage>{};
    }
    Result<std::vector<StoredMessage>> recent(const std::string&, std::size_t) override {
        return std::vector<StoredMessage>{};
    }
    Result<std::uint64_t> count(const std::string&) override { return std::uint64_t{0}; }
    Result<std::uint64_t> delete_by_content(const std::string&, const std::string&) override {
        return std::uint64_t{0};
    }
    Result<std::uint64_t> clear_scope(const std::string&) override { return std::uint64_t{0}; }
    Result<std::uint64_t> purge_older_than(const std::string&, std::int64_t) override { return std::uint64_t{0}; }
    bool fail = false;
    std::vector<Row> rows;

private:
    std::mutex mu_;
};

}  // namespace corvane::testkit
