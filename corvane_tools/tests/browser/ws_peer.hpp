#pragma once
// A WebSocket peer on 127.0.0.1 that plays a script against the one client
// that connects: for the DevTools frames a browser never sends.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::tools::testkit {

class WsPeerConnection {
public:
    struct Impl;
    explicit WsPeerConnection(std::unique_ptr<Impl> impl);
    ~WsPeerConnection();

    // The server side of the opening handshake.
    boost::asio::awaitable<void> accept();
    // The next data message (pongs that arrive first are recorded).
    boost::asio::awaitable<std::string> read_text();
    boost::asio::awaitable<void> send_text(std::string text);
    boost::asio::awaitable<void> send_binary(std::string bytes);
    boost::asio::awaitable<void> ping(std::string payload);
    // The closing handshake from this side.
    boost::asio::awaitable<void> close();
    // The payloads of the pongs seen so far.
    std::vector<std::string> pongs() const;

private:
    std::unique_ptr<Impl> impl_;
};

class ScriptedWsPeer {
public:
    using Script = std::function<boost::asio::awaitable<void>(WsPeerConnection&)>;
    explicit ScriptedWsPeer(Script script);
    ~ScriptedWsPeer();
    ScriptedWsPeer(const ScriptedWsPeer&) = delete;
    ScriptedWsPeer& operator=(const ScriptedWsPeer&) = delete;

    std::string url() const;
    // What went wrong inside the script, if anything.
    std::string failure() const;

private:
    boost::asio::io_context io_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::string failure_;
    std::thread thread_;
};

}  // namespace corvane::tools::testkit
