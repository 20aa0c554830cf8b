#include "brenlow/email/imap_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "corvane/async/step_timer.hpp"
#include "corvane_tools/mailer/tls_trust.hpp"

namespace brenlow::email {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using corvane::Err;
using corvane::Result;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBufferSize = 8192;
// No line of this protocol comes near it; a server that sends one is broken.
constexpr std::size_t kMaxLine = 1 << 20;

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

std::size_t find_ci(std::string_view text, std::string_view what, std::size_t from = 0) {
    for (std::size_t i = from; i + what.size() <= text.size(); ++i)
        if (starts_with_ci(text.substr(i), what)) return i;
    return std::string_view::npos;
}

// The size of the literal announced at the end of `line` ("{123}" or "{123+}").
std::optional<std::size_t> literal_size(std::string_view line) {
    if (line.empty() || line.back() != '}') return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty()) return std::nullopt;
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// The first word of a command, for error texts (never its arguments).
std::string_view command_name(std::string_view text) {
    const auto space = text.find(' ');
    std::string_view first = text.substr(0, space);
    if (starts_with_ci(first, "UID") && space != std::string_view::npos) {
        const auto next = text.find(' ', space + 1);
        return text.substr(0, next);
    }
    return first;
}

bool is_ip_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

std::string error_text(const error_code& ec) {
    if (ec == asio::error::timed_out) return "timed out";
    if (ec == asio::error::eof) return "connection closed by the server";
    return ec.message();
}

}  // namespace

std::optional<std::string> imap_quote(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

struct ImapSession::Impl {
    std::shared_ptr<ssl::context> context;
    tcp::resolver resolver;
    ssl::stream<tcp::socket> stream;
    ImapTimeouts timeouts;
    std::string input;  // read, not yet taken
    std::string greeting;
    unsigned next_tag = 1;
    // A step that runs out of time has its operation cancelled and the
    // connection closed, so that it fails as timed out.
    corvane::async::StepTimer steps;

    Impl(const asio::any_io_executor& ex, std::shared_ptr<ssl::context> ctx, const ImapTimeouts& limits)
        : context(std::move(ctx)), resolver(ex), stream(ex, *context), timeouts(limits), steps(ex, [this] {
              error_code ignored;
              resolver.cancel();
              stream.lowest_layer().close(ignored);
          }) {}

    void arm(std::chrono::milliseconds limit) { steps.arm(limit); }
    error_code disarm(error_code ec) {
        steps.disarm();
        return steps.timed_out() ? asio::error::timed_out : ec;
    }

    asio::awaitable<Result<void, std::string>> fill() {
        char buffer[kBufferSize];
        arm(timeouts.read);
        auto [ec, got] = co_await stream.async_read_some(asio::buffer(buffer), kTuple);
        ec = disarm(ec);
        if (ec && got == 0) co_return Err{"imap read failed: " + error_text(ec)};
        input.append(buffer, got);
        co_return Result<void, std::string>{};
    }

    asio::awaitable<Result<std::string, std::string>> read_line() {
        std::size_t searched = 0;
        for (;;) {
            const auto end = input.find("\r\n", searched > 0 ? searched - 1 : 0);
            if (end != std::string::npos) {
                std::string line = input.substr(0, end);
                input.erase(0, end + 2);
                co_return line;
            }
            if (input.size() > kMaxLine) co_return Err{std::string("imap protocol error: response line too long")};
            searched = input.size();
            if (auto more = co_await fill(); !more) co_return Err{more.error()};
        }
    }

    asio::awaitable<Result<std::string, std::string>> read_bytes(std::size_t n) {
        while (input.size() < n) {
            if (auto more = co_await fill(); !more) co_return Err{more.error()};
        }
        if (input.size() == n) co_return std::exchange(input, std::string());
        std::string bytes = input.substr(0, n);
        input.erase(0, n);
        co_return bytes;
    }

    // Reads past `n` bytes, keeping none of them.
    asio::awaitable<Result<void, std::string>> skip_bytes(std::size_t n) {
        for (;;) {
            const std::size_t here = std::min(n, input.size());
            input.erase(0, here);
            n -= here;
            if (n == 0) co_return Result<void, std::string>{};
            if (auto more = co_await fill(); !more) co_return Err{more.error()};
        }
    }

    // One response with the literals that continue it. What it keeps is
    // counted into `kept`: past kMaxReplyBytes, reading `what` (an answer
    // with all its responses) fails.
    asio::awaitable<Result<ImapLine, std::string>> read_response(std::size_t& kept, std::string_view what) {
        const auto too_long = [&] {
            return Err{fmt::format("imap protocol error: {} is longer than {} bytes", what, kMaxReplyBytes)};
        };
        ImapLine out;
        for (;;) {
            auto line = co_await read_line();
            if (!line) co_return Err{line.error()};
            kept += line->size();
            if (kept > kMaxReplyBytes) co_return too_long();
            out.line += *line;
            auto size = literal_size(*line);
            if (!size) co_return out;
            if (*size > kMaxLiteralBytes) {
                if (auto past = co_await skip_bytes(*size); !past) co_return Err{past.error()};
                out.literals.emplace_back();
            } else {
                kept += *size;
                if (kept > kMaxReplyBytes) co_return too_long();
                auto bytes = co_await read_bytes(*size);
                if (!bytes) co_return Err{bytes.error()};
                out.literals.emplace_back(std::move(*bytes));
            }
            out.literal_ends.push_back(out.line.size());
        }
    }

    asio::awaitable<Result<void, std::string>> write(const std::string& text) {
        arm(timeouts.write);
        auto [ec, written] = co_await asio::async_write(stream, asio::buffer(text), kTuple);
        (void)written;
        ec = disarm(ec);
        if (ec) co_return Err{"imap write failed: " + error_text(ec)};
        co_return Result<void, std::string>{};
    }
};

ImapSession::ImapSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImapSession::~ImapSession() = default;

asio::awaitable<Result<std::unique_ptr<ImapSession>, std::string>> ImapSession::open(std::string host,
                                                                                    std::uint16_t port,
                                                                                    ImapTimeouts timeouts) {
    auto context = co_await corvane::tools::mailer::trusted_context();
    if (!context) co_return Err{std::string("imap tls: cannot set up the TLS client")};
    auto impl = std::make_unique<Impl>(co_await asio::this_coro::executor, std::move(context), timeouts);
    Impl& s = *impl;
    const auto connect_failed = [&](const error_code& ec) {
        return Err{fmt::format("imap connect to {}:{}: {}", host, port, error_text(ec))};
    };

    s.arm(timeouts.connect);
    auto [resolved, addresses] = co_await s.resolver.async_resolve(host, std::to_string(port), kTuple);
    if (const error_code ec = s.disarm(resolved)) co_return connect_failed(ec);
    s.arm(timeouts.connect);
    auto [connected, endpoint] = co_await asio::async_connect(s.stream.lowest_layer(), addresses, kTuple);
    (void)endpoint;
    if (const error_code ec = s.disarm(connected)) co_return connect_failed(ec);

    if (!is_ip_address(host)) SSL_set_tlsext_host_name(s.stream.native_handle(), host.c_str());
    s.stream.set_verify_mode(ssl::verify_peer);
    s.stream.set_verify_callback(ssl::host_name_verification(host));
    s.arm(timeouts.connect);
    auto [shaken] = co_await s.stream.async_handshake(ssl::stream_base::client, kTuple);
    if (const error_code ec = s.disarm(shaken))
        co_return Err{fmt::format("imap tls handshake with {}: {}", host, error_text(ec))};

    std::size_t kept = 0;
    auto greeting = co_await s.read_response(kept, "the greeting");
    if (!greeting) co_return Err{greeting.error()};
    if (!starts_with_ci(greeting->line, "* OK") && !starts_with_ci(greeting->line, "* PREAUTH"))
        co_return Err{"imap server refused the connection: " + greeting->line};
    s.greeting = std::move(greeting->line);
    co_return std::unique_ptr<ImapSession>(new ImapSession(std::move(impl)));
}

const std::string& ImapSession::greeting() const { return impl_->greeting; }

asio::awaitable<Result<ImapReply, std::string>> ImapSession::command(std::string text) {
    Impl& s = *impl_;
    const std::string tag = fmt::format("A{:04}", s.next_tag++);
    if (auto sent = co_await s.write(tag + " " + text + "\r\n"); !sent) co_return Err{sent.error()};
    ImapReply reply;
    const std::string what = fmt::format("the answer to {}", command_name(text));
    std::size_t kept = 0;
    for (;;) {
        auto response = co_await s.read_response(kept, what);
        if (!response) co_return Err{response.error()};
        std::string_view line = response->line;
        if (line.starts_with("* ")) {
            reply.untagged.push_back(std::move(*response));
            continue;
        }
        if (line.starts_with("+"))
            co_return Err{
                fmt::format("imap protocol error: unexpected continuation after {}", command_name(text))};
        if (!line.starts_with(tag + " ")) continue;
        std::string_view rest = line.substr(tag.size() + 1);
        const auto space = rest.find(' ');
        reply.status = std::string(rest.substr(0, space));
        reply.text = space == std::string_view::npos ? std::string() : std::string(rest.substr(space + 1));
        std::transform(reply.status.begin(), reply.status.end(), reply.status.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        if (reply.status != "OK")
            co_return Err{fmt::format("imap {} failed: {} {}", command_name(text), reply.status, reply.text)};
        co_return reply;
    }
}

asio::awaitable<Result<void, std::string>> ImapSession::login(std::string username, std::string password) {
    auto user = imap_quote(username);
    if (!user) co_return Err{std::string("imap login refused: the user name holds a line break")};
    auto pass = imap_quote(password);
    if (!pass) co_return Err{std::string("imap login refused: the password holds a line break")};
    auto reply = co_await command("LOGIN " + *user + " " + *pass);
    if (!reply) co_return Err{reply.error()};
    co_return Result<void, std::string>{};
}

asio::awaitable<Result<std::uint64_t, std::string>> ImapSession::select(std::string mailbox) {
    auto name = imap_quote(mailbox);
    if (!name) co_return Err{std::string("imap select refused: the mailbox name holds a line break")};
    auto reply = co_await command("SELECT " + *name);
    if (!reply) co_return Err{reply.error()};
    for (const auto& u : reply->untagged) {
        const auto at = find_ci(u.line, "[UIDVALIDITY ");
        if (at == std::string::npos) continue;
        std::uint64_t value = 0;
        const char* first = u.line.data() + at + 13;
        std::from_chars(first, u.line.data() + u.line.size(), value);
        co_return value;
    }
    co_return std::uint64_t{0};
}

asio::awaitable<Result<std::vector<std::uint64_t>, std::string>> ImapSession::search_unseen() {
    auto reply = co_await command("UID SEARCH UNSEEN");
    if (!reply) co_return Err{reply.error()};
    std::vector<std::uint64_t> uids;
    for (const auto& u : reply->untagged) {
        if (!starts_with_ci(u.line, "* SEARCH")) continue;
        std::string_view rest = std::string_view(u.line).substr(8);
        while (!rest.empty()) {
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            std::uint64_t uid = 0;
            auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
            if (ec != std::errc()) break;
            uids.push_back(uid);
            rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        }
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    co_return uids;
}

asio::awaitable<Result<ImapSession::Fetched, std::string>> ImapSession::fetch_message(std::uint64_t uid) {
    auto reply = co_await command(fmt::format("UID FETCH {} BODY.PEEK[]", uid));
    if (!reply) co_return Err{reply.error()};
    for (auto& u : reply->untagged) {
        const std::string& line = u.line;
        if (find_ci(line, " FETCH (") == std::string::npos) continue;
        auto at = find_ci(line, "BODY[] ");
        if (at == std::string::npos) continue;
        at += 7;
        if (at < line.size() && line[at] == '{') {
            const auto close = line.find('}', at);
            if (close == std::string::npos) continue;
            for (std::size_t i = 0; i < u.literal_ends.size(); ++i)
                if (u.literal_ends[i] == close + 1) {
                    const bool too_long = !u.literals[i];
                    co_return Fetched{std::move(u.literals[i]), too_long};
                }
            continue;
        }
        if (at < line.size() && line[at] == '"') {
            std::string text;
            for (std::size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                text += line[i];
            }
            co_return Fetched{std::move(text)};
        }
        co_return Fetched{};  // NIL: no message text
    }
    co_return Fetched{};
}

asio::awaitable<Result<void, std::string>> ImapSession::mark_seen(std::uint64_t uid) {
    auto reply = co_await command(fmt::format("UID STORE {} +FLAGS (\\Seen)", uid));
    if (!reply) co_return Err{reply.error()};
    co_return Result<void, std::string>{};
}

asio::awaitable<void> ImapSession::logout() {
    impl_->timeouts.read = std::min(impl_->timeouts.read, std::chrono::milliseconds(5000));
    (void)co_await command("LOGOUT");
}

}  // namespace brenlow::email
