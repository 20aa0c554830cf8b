/*
 * Runs an IMAP session over a MailConnection, whose transfers are carried out by curl. State
 * builds a MailStep for each command or fetch, a fresh Heard collects the status lines of that one
 * transfer, and failure() turns a bad outcome into an error text. Opening connects, logs in and
 * selects the mailbox through a first NOOP. After that the session moves between read-only for
 * fetching and read-write for flagging, with State::read_only recording which one holds. logout
 * gives the connection away, so it has to be the last call.
 */
#include "brenlow/email/imap_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "corvane/http/mail_transfer.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane_tools/http/client_builder.hpp"

namespace brenlow::email {

namespace asio = boost::asio;
using corvane::Err;
using corvane::Result;
using corvane::http::MailConnection;
using corvane::http::MailFault;
using corvane::http::MailOutcome;
using corvane::http::MailStep;

namespace {

// Folds ASCII letters only, which suits protocol keywords and does not depend on the locale.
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

std::size_t find_ci(std::string_view text, std::string_view what) {
    for (std::size_t i = 0; i + what.size() <= text.size(); ++i)
        if (starts_with_ci(text.substr(i), what)) return i;
    return std::string_view::npos;
}

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// The first word of a command, for error texts (never its arguments).
std::string_view command_name(std::string_view text) {
    // "UID SEARCH UNSEEN" gives "UID SEARCH", and an EXAMINE command gives just "EXAMINE", so
    // mailbox names stay out of the errors.
    const auto space = text.find(' ');
    std::string_view first = text.substr(0, space);
    if (starts_with_ci(first, "UID") && space != std::string_view::npos) {
        const auto next = text.find(' ', space + 1);
        return text.substr(0, next);
    }
    return first;
}

// What the server said besides a transfer's body: its greeting, the
// UIDVALIDITY it reported, its tagged status lines, and how much came (an
// answer whose lines pass kMaxReplyBytes fails).
struct Heard {
    std::string first_line;
    std::optional<std::uint64_t> uidvalidity;
    unsigned tagged = 0;
    // Of the first tagged line that is no OK, else of the last one; upper case.
    std::string status;
    std::string text;
    std::size_t bytes = 0;
    bool too_long = false;

    // Takes one line outside the body and sorts it: "* " lines are searched for the UIDVALIDITY,
    // "+" continuations are skipped, and other lines with a space in them count as tagged answers.
    // "A2 NO Login failed" gives the status NO and the text "Login failed". The size is added up
    // before anything is stored, so the line that passes the limit is not looked at.
    bool line(std::string_view raw) {
        bytes += raw.size();
        if (bytes > kMaxReplyBytes) {
            too_long = true;
            return false;
        }
        const std::string_view line = without_line_end(raw);
        // Only a line that comes before the first tagged answer can be the greeting.
        if (first_line.empty() && tagged == 0) first_line = std::string(line);
        if (line.starts_with("* ")) {
            if (const auto at = find_ci(line, "[UIDVALIDITY "); at != std::string_view::npos) {
                std::uint64_t value = 0;
                // "[UIDVALIDITY " is 13 characters long, so parsing starts at the first digit and
                // stops by itself at the closing bracket.
                const char* first = line.data() + at + 13;
                if (std::from_chars(first, line.data() + line.size(), value).ec == std::errc()) uidvalidity = value;
            }
        } else if (!line.starts_with("+") && line.find(' ') != std::string_view::npos) {
            ++tagged;
            std::string_view rest = line.substr(line.find(' ') + 1);
            const auto space = rest.find(' ');
            std::string word(rest.substr(0, space));
            for (auto& c : word)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            // A refusal is kept: curl's goodbye after it answers OK.
            if (status.empty() || status == "OK") {
                status = std::move(word);
                text = space == std::string_view::npos ? std::string() : std::string(rest.substr(space + 1));
            }
        }
        return true;
    }
};

}  // namespace

// Makes a quoted string as IMAP commands take it: a"b becomes "a\"b". A line break would end the
// command early and let the rest be read as another one, and a quoted string cannot carry a NUL,
// so such input gives nullopt. Callers must treat that as a refusal.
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

// What outlives a single transfer. The uidvalidity is 0 when the server reported none. Both path
// and quoted name the same mailbox, one for URLs and the other for EXAMINE and SELECT, and have to
// stay in step.
struct ImapSession::State {
    std::string host;
    std::uint16_t port = 0;
    std::string path;    // of the mailbox in the session's URLs
    std::string quoted;  // the mailbox as a command names it
    std::string greeting;
    std::uint64_t uidvalidity = 0;
    // The mailbox is open read-only on the connection (EXAMINE), so that a
    // fetch leaves \Seen alone; a fetch is made only then.
    bool read_only = false;
    ImapTimeouts timeouts;

    // One transfer; `heard` gets the lines besides the body.
    asio::awaitable<MailOutcome> run(MailConnection& connection, MailStep step, Heard& heard) {
        // The callback holds a reference, so the caller's Heard must live until the transfer is
        // over; callers keep it in their own coroutine frame.
        step.on_line = [&heard](std::string_view line) { return heard.line(line); };
        co_return co_await connection.perform(std::move(step));
    }

    // The reason a transfer of `what` failed.
    std::string failure(std::string_view what, const MailOutcome& out, const Heard& heard) const {
        // The order decides which cause is named. An overlong answer comes first, since the
        // transfer it cuts short may report some other fault. Connection faults come next, and
        // only then the server's own refusal, which says more than the transfer's detail.
        if (heard.too_long || out.fault == MailFault::TooLong)
            return fmt::format("imap protocol error: the answer to {} is longer than {} bytes", what, kMaxReplyBytes);
        switch (out.fault) {
            case MailFault::Resolve:
            case MailFault::Connect: return fmt::format("imap connect to {}:{}: {}", host, port, out.detail);
            case MailFault::Tls: return fmt::format("imap tls handshake with {}: {}", host, out.detail);
            case MailFault::TimedOut: return "imap read failed: timed out";
            case MailFault::ConnectionLost: return "imap read failed: " + out.detail;
            default: break;
        }
        if (!heard.status.empty() && heard.status != "OK")
            return fmt::format("imap {} failed: {} {}", what, heard.status, heard.text);
        return fmt::format("imap {} failed: {}", what, out.detail);
    }

    // Without a command no custom request is set, and the path alone says what is transferred, as
    // fetch_message needs. By default a body past the limit fails the transfer; fetch_message
    // turns that off.
    MailStep step(std::optional<std::string> command, std::size_t limit = kMaxReplyBytes) const {
        MailStep s;
        s.path = path;
        if (command) {
            // curl reads the command URL-encoded: a '%' is sent as written.
            std::string escaped;
            for (char c : *command) escaped += c == '%' ? std::string("%25") : std::string(1, c);
            s.custom_request = std::move(escaped);
        }
        s.body_limit = limit;
        s.fail_past_limit = true;
        return s;
    }

    // One command and its answer.
    asio::awaitable<Result<ImapReply, std::string>> command(MailConnection& connection, std::string text) {
        Heard heard;
        auto out = co_await run(connection, step(text), heard);
        if (!out.ok()) co_return Err{failure(command_name(text), out, heard)};
        ImapReply reply;
        std::string_view body = out.body;
        while (!body.empty()) {
            const auto end = body.find('\n');
            const std::string_view line = without_line_end(body.substr(0, end));
            if (!line.empty()) reply.untagged.push_back(ImapLine{std::string(line)});
            if (end == std::string_view::npos) break;
            body.remove_prefix(end + 1);
        }
        // A transfer that succeeded without any tagged line being heard counts as OK.
        reply.status = heard.status.empty() ? "OK" : heard.status;
        reply.text = heard.text;
        co_return reply;
    }

    // Opens the mailbox read-only, or read-write.
    asio::awaitable<Result<void, std::string>> reopen(MailConnection& connection, bool for_reading) {
        auto opened = co_await command(connection, std::string(for_reading ? "EXAMINE " : "SELECT ") + quoted);
        if (!opened) co_return Err{opened.error()};
        // Set only after the server agreed, because fetch_message and mark_seen rely on it to
        // choose whether to reopen.
        read_only = for_reading;
        co_return Result<void, std::string>{};
    }
};

ImapSession::ImapSession(std::unique_ptr<MailConnection> connection, std::unique_ptr<State> state)
    : connection_(std::move(connection)), state_(std::move(state)) {}
// Defaulted here because State is complete only in this file, and unique_ptr needs the complete
// type to delete it.
ImapSession::~ImapSession() = default;

// Connects, logs in and selects the mailbox, and returns a session only when all of that worked.
// When a uidvalidity is given, the mailbox must still have that number. The names are checked
// before anything is sent, and the account's credentials are moved into the connection options
// afterwards.
asio::awaitable<Result<std::unique_ptr<ImapSession>, std::string>> ImapSession::open(
    ImapAccount account, std::string mailbox, ImapTimeouts timeouts, std::optional<std::uint64_t> uidvalidity) {
    if (!imap_quote(account.username)) co_return Err{std::string("imap login refused: the user name holds a line break")};
    if (!imap_quote(account.password)) co_return Err{std::string("imap login refused: the password holds a line break")};
    auto quoted = imap_quote(mailbox);
    if (!quoted) co_return Err{std::string("imap select refused: the mailbox name holds a line break")};
    auto state = std::make_unique<State>();
    state->host = account.host;
    state->port = account.port;
    state->path = "/" + corvane::http::mail_path_piece(mailbox);
    state->quoted = std::move(*quoted);
    state->timeouts = timeouts;

    corvane::http::MailConnectionOptions options;
    const std::string host = account.host.find(':') != std::string::npos ? "[" + account.host + "]" : account.host;
    options.base_url = "imaps://" + host + ":" + std::to_string(account.port);
    options.username = std::move(account.username);
    options.password = std::move(account.password);
    options.connect_timeout = timeouts.connect;
    options.response_timeout = timeouts.read;
    // The trust bundle is read from files once: on the pool.
    auto connection = co_await corvane::platform::run_blocking([&options] {
        options.ca_file = corvane::tools::http::client_builder().ca_file;
        return MailConnection::create(std::move(options));
    });
    if (!connection) co_return Err{"imap: " + connection.error()};

    // Greeting, CAPABILITY, LOGIN and SELECT come with the first command.
    MailStep first = state->step("NOOP");
    // Makes curl compare the number with the one the server reports and fail the selection on a
    // difference, which arrives below as NotFound.
    if (uidvalidity) first.path += ";UIDVALIDITY=" + std::to_string(*uidvalidity);
    Heard heard;
    auto out = co_await state->run(**connection, std::move(first), heard);
    // Recorded before the outcome is checked, because the renumbering error below quotes the
    // current number.
    state->greeting = heard.first_line;
    state->uidvalidity = heard.uidvalidity.value_or(0);
    if (!out.ok()) {
        // A greeting other than OK or PREAUTH, such as "* BYE", is the real reason for the failure
        // and takes precedence over the fault reported.
        if (!heard.first_line.empty() && !starts_with_ci(heard.first_line, "* OK") &&
            !starts_with_ci(heard.first_line, "* PREAUTH"))
            co_return Err{"imap server refused the connection: " + heard.first_line};
        if (out.fault == MailFault::NotFound && uidvalidity)
            co_return Err{fmt::format("the mailbox was renumbered (UIDVALIDITY {} is now {})", *uidvalidity,
                                      state->uidvalidity)};
        // CAPABILITY, LOGIN, SELECT: the second tagged answer is the login's.
        const bool login = out.fault == MailFault::LoginDenied && heard.tagged <= 2;
        co_return Err{state->failure(login ? "LOGIN" : "SELECT", out, heard)};
    }
    co_return std::unique_ptr<ImapSession>(new ImapSession(std::move(*connection), std::move(state)));
}

std::uint64_t ImapSession::uidvalidity() const { return state_->uidvalidity; }
const std::string& ImapSession::greeting() const { return state_->greeting; }

asio::awaitable<Result<ImapReply, std::string>> ImapSession::command(std::string text) {
    co_return co_await state_->command(*connection_, std::move(text));
}

// Returns the UIDs in ascending order without duplicates, gathered from all SEARCH lines of the
// answer. "* SEARCH 9 4 4" gives 4 and 9, and a bare "* SEARCH" gives an empty list, which is no
// error.
asio::awaitable<Result<std::vector<std::uint64_t>, std::string>> ImapSession::search_unseen() {
    auto reply = co_await state_->command(*connection_, "UID SEARCH UNSEEN");
    if (!reply) co_return Err{reply.error()};
    std::vector<std::uint64_t> uids;
    for (const auto& u : reply->untagged) {
        if (!starts_with_ci(u.line, "* SEARCH")) continue;
        // Skips the 8 characters of "* SEARCH".
        std::string_view rest = std::string_view(u.line).substr(8);
        while (!rest.empty()) {
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            std::uint64_t uid = 0;
            auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
            // Ends the line at the first thing that is no number or does not fit 64 bits, and also
            // after trailing spaces, when nothing is left to parse.
            if (ec != std::errc()) break;
            uids.push_back(uid);
            rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        }
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    co_return uids;
}

// Has four results: the text, too_long without a text, neither of them when there is no such
// message or no readable text, and an error. The loop runs at most twice: a connection found gone
// is replaced through EXAMINE on the second pass, and a second connection fault is returned.
asio::awaitable<Result<ImapSession::Fetched, std::string>> ImapSession::fetch_message(std::uint64_t uid) {
    State& s = *state_;
    const std::string what = "UID FETCH";
    for (int attempt = 0;; ++attempt) {
        if (!s.read_only)
            if (auto examined = co_await s.reopen(*connection_, true); !examined) co_return Err{examined.error()};
        // The body is the message; past the longest kept it is read and dropped.
        MailStep step = s.step(std::nullopt, kMaxLiteralBytes);
        // For UID 7 the path ends in "/;UID=7", which makes curl fetch that message from the
        // mailbox.
        step.path += "/;UID=" + std::to_string(uid);
        // An overlong message must not fail the transfer; it is reported through body_cut instead.
        step.fail_past_limit = false;
        // Only on the connection where the mailbox is open read-only: a new
        // one would select it read-write, and the fetch would flag the message.
        step.reuse_only = true;
        Heard heard;
        auto out = co_await s.run(*connection_, std::move(step), heard);
        if (out.ok()) {
            if (out.body_cut) co_return Fetched{std::nullopt, true};
            co_return Fetched{std::move(out.body)};
        }
        // A failed transfer leaves no connection behind.
        s.read_only = false;
        if (heard.too_long) co_return Err{s.failure(what, out, heard)};
        if (out.fault == MailFault::Connect && attempt == 0) continue;  // the connection was gone: once more
        // No such message, or an answer without a text curl reads (NIL, a
        // quoted string); a refusal fails the fetch.
        const bool refused = heard.status == "NO" || heard.status == "BAD";
        if ((out.fault == MailFault::NotFound || out.fault == MailFault::Protocol) && !refused) co_return Fetched{};
        co_return Err{s.failure(what, out, heard)};
    }
}

// Storing a flag needs the mailbox open read-write, so a read-only one is selected again first.
// That clears read_only, and a later fetch goes back to EXAMINE; alternating fetches and flags
// therefore costs an extra command at each change.
asio::awaitable<Result<void, std::string>> ImapSession::mark_seen(std::uint64_t uid) {
    State& s = *state_;
    if (s.read_only)
        if (auto selected = co_await s.reopen(*connection_, false); !selected) co_return Err{selected.error()};
    auto reply = co_await s.command(*connection_, fmt::format("UID STORE {} +FLAGS (\\Seen)", uid));
    if (!reply) co_return Err{reply.error()};
    co_return Result<void, std::string>{};
}

// Waits for the goodbye no longer than the read timeout and at most 5 seconds: a 30 second timeout
// gives 5, a 2 second one gives 2. The other methods use connection_, so none may be called after
// this.
asio::awaitable<void> ImapSession::logout() {
    co_await MailConnection::close(std::move(connection_),
                                   std::min(state_->timeouts.read, std::chrono::milliseconds(5000)));
}

}  // namespace brenlow::email
