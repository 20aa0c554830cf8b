#include "brenlow/email/imap_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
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

#include "corvane_tools/mailer/tls_trust.hpp"

namespace brenlow::email {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using corvane::Err;
using corvane::Result;

namespace {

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
    asio::io_context io;
    std::shared_ptr<ssl::context> context;
    ssl::stream<tcp::socket> stream;
    ImapTimeouts timeouts;
    std::string input;  // read, not yet taken
    std::string greeting;
    unsigned next_tag = 1;

    Impl(std::shared_ptr<ssl::context> ctx, const ImapTimeouts& limits)
        : context(std::move(ctx)), stream(io, *context), timeouts(limits) {}

    // Starts one asynchronous operation and runs it to its end, or closes
    // the connection when it has not ended within `limit`.
    template <class Start>
    error_code run(Start&& start, std::chrono::milliseconds limit) {
        std::optional<error_code> done;
        start([&done](const error_code& ec, auto&&...) { done = ec; });
        io.restart();
        io.run_for(limit);
        if (!done) {
            error_code ignored;
            stream.lowest_layer().close(ignored);
            io.restart();
            io.run();  // the cancelled operation finishes
            return asio::error::timed_out;
        }
        return *done;
    }

    Result<void, std::string> fill() {
        char buffer[kBufferSize];
        std::size_t got = 0;
        const error_code ec = run(
            [&](auto handler) {
                stream.async_read_some(asio::buffer(buffer), [&got, handler](const error_code& e, std::size_t n) mutable {
                    got = n;
                    handler(e);
                });
            },
            timeouts.read);
        if (ec && got == 0) return Err{"imap read failed: " + error_text(ec)};
        input.append(buffer, got);
        return {};
    }

    Result<std::string, std::string> read_line() {
        std::size_t searched = 0;
        for (;;) {
            const auto end = input.find("\r\n", searched > 0 ? searched - 1 : 0);
            if (end != std::string::npos) {
                std::string line = input.substr(0, end);
                input.erase(0, end + 2);
                return line;
            }
            if (input.size() > kMaxLine) return Err{std::string("imap protocol error: response line too long")};
            searched = input.size();
            if (auto more = fill(); !more) return Err{more.error()};
        }
    }

    Result<std::string, std::string> read_bytes(std::size_t n) {
        while (input.size() < n) {
            if (auto more = fill(); !more) return Err{more.error()};
        }
        if (input.size() == n) return std::exchange(input, std::string());
        std::string bytes = input.substr(0, n);
        input.erase(0, n);
        return bytes;
    }

    // Reads past `n` bytes, keeping none of them.
    Result<void, std::string> skip_bytes(std::size_t n) {
        for (;;) {
            const std::size_t here = std::min(n, input.size());
            input.erase(0, here);
            n -= here;
            if (n == 0) return {};
            if (auto more = fill(); !more) return Err{more.error()};
        }
    }

    // One response with the literals that continue it.
    Result<ImapLine, std::string> read_response() {
        ImapLine out;
        for (;;) {
            auto line = read_line();
            if (!line) return Err{line.error()};
            out.line += *line;
            auto size = literal_size(*line);
            if (!size) return out;
            if (*size > kMaxLiteralBytes) {
                if (auto past = skip_bytes(*size); !past) return Err{past.error()};
                out.literals.emplace_back();
            } else {
                auto bytes = read_bytes(*size);
                if (!bytes) return Err{bytes.error()};
                out.literals.emplace_back(std::move(*bytes));
            }
            out.literal_ends.push_back(out.line.size());
        }
    }

    Result<void, std::string> write(const std::string& text) {
        const error_code ec =
            run([&](auto handler) { asio::async_write(stream, asio::buffer(text), handler); }, timeouts.write);
        if (ec) return Err{"imap write failed: " + error_text(ec)};
        return {};
    }
};

ImapSession::ImapSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImapSession::~ImapSession() = default;

Result<std::unique_ptr<ImapSession>, std::string> ImapSession::open(const std::string& host, std::uint16_t port,
                                                                    const ImapTimeouts& timeouts) {
    auto context = corvane::tools::mailer::trusted_context_blocking();
    if (!context) return Err{std::string("imap tls: cannot set up the TLS client")};
    auto impl = std::make_unique<Impl>(std::move(context), timeouts);
    Impl& s = *impl;

    tcp::resolver resolver(s.io);
    tcp::resolver::results_type addresses;
    error_code ec = s.run(
        [&](auto handler) {
            resolver.async_resolve(host, std::to_string(port),
                                   [&addresses, handler](const error_code& e, tcp::resolver::results_type r) mutable {
                                       addresses = std::move(r);
                                       handler(e);
                                   });
        },
        timeouts.connect);
    if (ec) return Err{fmt::format("imap connect to {}:{}: {}", host, port, error_text(ec))};
    ec = s.run([&](auto handler) { asio::async_connect(s.stream.lowest_layer(), addresses, handler); },
               timeouts.connect);
    if (ec) return Err{fmt::format("imap connect to {}:{}: {}", host, port, error_text(ec))};

    if (!is_ip_address(host)) SSL_set_tlsext_host_name(s.stream.native_handle(), host.c_str());
    s.stream.set_verify_mode(ssl::verify_peer);
    s.stream.set_verify_callback(ssl::host_name_verification(host));
    ec = s.run([&](auto handler) { s.stream.async_handshake(ssl::stream_base::client, handler); }, timeouts.connect);
    if (ec) return Err{fmt::format("imap tls handshake with {}: {}", host, error_text(ec))};

    auto greeting = s.read_response();
    if (!greeting) return Err{greeting.error()};
    if (!starts_with_ci(greeting->line, "* OK") && !starts_with_ci(greeting->line, "* PREAUTH"))
        return Err{"imap server refused the connection: " + greeting->line};
    s.greeting = std::move(greeting->line);
    return std::unique_ptr<ImapSession>(new ImapSession(std::move(impl)));
}

const std::string& ImapSession::greeting() const { return impl_->greeting; }

Result<ImapReply, std::string> ImapSession::command(std::string_view text) {
    Impl& s = *impl_;
    const std::string tag = fmt::format("A{:04}", s.next_tag++);
    if (auto sent = s.write(tag + " " + std::string(text) + "\r\n"); !sent) return Err{sent.error()};
    ImapReply reply;
    for (;;) {
        auto response = s.read_response();
        if (!response) return Err{response.error()};
        std::string_view line = response->line;
        if (line.starts_with("* ")) {
            reply.untagged.push_back(std::move(*response));
            continue;
        }
        if (line.starts_with("+")) return Err{fmt::format("imap protocol error: unexpected continuation after {}",
                                                          command_name(text))};
        if (!line.starts_with(tag + " ")) continue;
        std::string_view rest = line.substr(tag.size() + 1);
        const auto space = rest.find(' ');
        reply.status = std::string(rest.substr(0, space));
        reply.text = space == std::string_view::npos ? std::string() : std::string(rest.substr(space + 1));
        std::transform(reply.status.begin(), reply.status.end(), reply.status.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        if (reply.status != "OK")
            return Err{fmt::format("imap {} failed: {} {}", command_name(text), reply.status, reply.text)};
        return reply;
    }
}

Result<void, std::string> ImapSession::login(std::string_view username, std::string_view password) {
    auto user = imap_quote(username);
    if (!user) return Err{std::string("imap login refused: the user name holds a line break")};
    auto pass = imap_quote(password);
    if (!pass) return Err{std::string("imap login refused: the password holds a line break")};
    auto reply = command("LOGIN " + *user + " " + *pass);
    if (!reply) return Err{reply.error()};
    return {};
}

Result<std::uint64_t, std::string> ImapSession::select(std::string_view mailbox) {
    auto name = imap_quote(mailbox);
    if (!name) return Err{std::string("imap select refused: the mailbox name holds a line break")};
    auto reply = command("SELECT " + *name);
    if (!reply) return Err{reply.error()};
    for (const auto& u : reply->untagged) {
        const auto at = find_ci(u.line, "[UIDVALIDITY ");
        if (at == std::string::npos) continue;
        std::uint64_t value = 0;
        const char* first = u.line.data() + at + 13;
        std::from_chars(first, u.line.data() + u.line.size(), value);
        return value;
    }
    return std::uint64_t{0};
}

Result<std::vector<std::uint64_t>, std::string> ImapSession::search_unseen() {
    auto reply = command("UID SEARCH UNSEEN");
    if (!reply) return Err{reply.error()};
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
    return uids;
}

Result<ImapSession::Fetched, std::string> ImapSession::fetch_message(std::uint64_t uid) {
    auto reply = command(fmt::format("UID FETCH {} BODY.PEEK[]", uid));
    if (!reply) return Err{reply.error()};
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
                    auto& text = u.literals[i];
                    return Fetched{std::move(text), !text};
                }
            continue;
        }
        if (at < line.size() && line[at] == '"') {
            std::string text;
            for (std::size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                text += line[i];
            }
            return Fetched{std::move(text)};
        }
        return Fetched{};  // NIL: no message text
    }
    return Fetched{};
}

Result<void, std::string> ImapSession::mark_seen(std::uint64_t uid) {
    auto reply = command(fmt::format("UID STORE {} +FLAGS (\\Seen)", uid));
    if (!reply) return Err{reply.error()};
    return {};
}

void ImapSession::logout() {
    impl_->timeouts.read = std::min(impl_->timeouts.read, std::chrono::milliseconds(5000));
    (void)command("LOGOUT");
}

}  // namespace brenlow::email
