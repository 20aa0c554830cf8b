// Mail transfers on curl easy handles, run on the blocking pool.
#include "corvane/http/mail_transfer.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <boost/asio/post.hpp>

#include "corvane/platform/blocking_pool.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "transfer.hpp"

namespace corvane::http {
namespace {

// Rounds up, as curl takes these limits in whole seconds: 1500 ms gives 2. The floor of 1 matters
// because curl reads 0 as a request for its default or for no limit.
long whole_seconds(std::chrono::milliseconds limit) {
    return std::max(1L, static_cast<long>((limit.count() + 999) / 1000));
}

// The 4xx and 5xx replies are a mail server's temporary and permanent refusals: 550 counts, 250
// and 0 (no reply seen) do not.
bool reply_refuses(long code) { return code >= 400 && code <= 599; }

}  // namespace

// Percent-encodes every byte outside the unreserved set, so a '/' in the text becomes %2F and
// cannot split the path. Bytes are taken as unsigned to keep the table index in range: 0xC3 gives
// 12 and 3, hence %C3.
std::string mail_path_piece(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : text) {
        const bool unreserved = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                                ch == '-' || ch == '.' || ch == '_' || ch == '~';
        if (unreserved) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

// Owns the curl handle and what curl points back to. curl holds raw pointers to this object and
// its errbuf, so it lives on the heap and must never be moved or copied; only the unique_ptr to it
// changes hands.
struct MailConnection::Handle {
    MailConnectionOptions options;
    CURL* curl = nullptr;
    curl_slist* connect_to = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {0};
    // What the running transfer works with.
    const MailStep* step = nullptr;
    // Offset into the upload of the next byte to hand to curl; perform_here() sets it back to 0
    // for each step.
    std::size_t uploaded = 0;
    MailOutcome* outcome = nullptr;
    bool line_stopped = false;
    bool too_long = false;

    ~Handle() {
        if (curl) curl_easy_cleanup(curl);  // says goodbye on a connection still open
        // Freed after the easy handle, which refers to this list without copying it.
        curl_slist_free_all(connect_to);
    }

    // Returning fewer bytes than were given makes curl stop with CURLE_WRITE_ERROR. line_stopped
    // records that the step's own callback asked for it, so fault_of() can report Aborted.
    static size_t on_line(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<Handle*>(user);
        const std::size_t bytes = size * n;
        if (self->step->on_line && !self->step->on_line(std::string_view(data, bytes))) {
            self->line_stopped = true;
            return 0;
        }
        return bytes;
    }

    static size_t on_body(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<Handle*>(user);
        const std::size_t bytes = size * n;
        std::string& body = self->outcome->body;
        // Taking the smaller value first keeps the unsigned subtraction from wrapping. With a
        // limit of 10 and 8 bytes held, room is 2.
        const std::size_t room = self->step->body_limit - std::min(self->step->body_limit, body.size());
        if (bytes > room) {
            self->outcome->body_cut = true;
            if (self->step->fail_past_limit) {
                self->too_long = true;
                return 0;
            }
        }
        // Past the limit the excess is dropped, yet the full count is returned so that curl reads
        // on to the end. A piece of 5 bytes with room for 2 adds 2 and returns 5. With
        // fail_past_limit the transfer has already stopped above, and nothing of that piece was
        // added.
        body.append(data, std::min(bytes, room));
        return bytes;
    }

    static size_t on_read(char* buffer, size_t size, size_t n, void* user) {
        auto* self = static_cast<Handle*>(user);
        const std::string& upload = *self->step->upload;
        // Once everything has been handed over, count is 0, which curl takes as the end of the
        // upload.
        const std::size_t count = std::min(size * n, upload.size() - self->uploaded);
        std::memcpy(buffer, upload.data() + self->uploaded, count);
        self->uploaded += count;
        return count;
    }

    static curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
        auto* self = static_cast<Handle*>(user);
        // curl asks for a socket only when it has no open connection to reuse. Refusing one makes
        // a reuse_only step fail instead of connecting anew.
        if (purpose != CURLSOCKTYPE_IPCXN || (self->step && self->step->reuse_only)) return CURL_SOCKET_BAD;
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // Turns curl's result into a MailFault. Several curl codes are ambiguous, so the server's last
    // reply settles them: CURLE_LOGIN_DENIED after a 535 is Refused, but LoginDenied when no
    // refusal was seen.
    MailFault fault_of(CURLcode rc, long reply) const {
        switch (rc) {
            case CURLE_OK: return MailFault::None;
            case CURLE_COULDNT_RESOLVE_HOST: return MailFault::Resolve;
            case CURLE_COULDNT_CONNECT: return MailFault::Connect;
            case CURLE_OPERATION_TIMEDOUT: return MailFault::TimedOut;
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_INVALIDCERTSTATUS:
            case CURLE_SSL_ENGINE_INITFAILED: return MailFault::Tls;
            case CURLE_USE_SSL_FAILED: return reply_refuses(reply) ? MailFault::Refused : MailFault::StartTlsFailed;
            case CURLE_LOGIN_DENIED: return reply_refuses(reply) ? MailFault::Refused : MailFault::LoginDenied;
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_GOT_NOTHING:
            case CURLE_PARTIAL_FILE:
                // A command the server answered with a refusal is reported
                // by curl as a failed send; a broken connection leaves the
                // last reply a good one.
                return reply_refuses(reply) ? MailFault::Refused : MailFault::ConnectionLost;
            case CURLE_WEIRD_SERVER_REPLY: return reply_refuses(reply) ? MailFault::Refused : MailFault::Protocol;
            case CURLE_QUOTE_ERROR:
            case CURLE_REMOTE_ACCESS_DENIED: return MailFault::Refused;
            case CURLE_REMOTE_FILE_NOT_FOUND: return MailFault::NotFound;
            case CURLE_WRITE_ERROR:
                // Both callbacks stop a transfer with the same curl code; the flags they set tell
                // the cases apart.
                if (too_long) return MailFault::TooLong;
                return line_stopped ? MailFault::Aborted : MailFault::Other;
            default: return MailFault::Other;
        }
    }
};

MailConnection::MailConnection(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The posted handler does nothing itself: it owns the Handle, whose destructor runs on the
// blocking pool when the handler is dropped. After close() handle_ is null and nothing is posted.
MailConnection::~MailConnection() {
    // curl says goodbye to the server on the way out: not on this thread.
    if (handle_) boost::asio::post(platform::blocking_pool(), [handle = std::shared_ptr<Handle>(std::move(handle_))] {});
}

Result<std::unique_ptr<MailConnection>, std::string> MailConnection::create(MailConnectionOptions options) {
    detail::init_curl();
    auto h = std::make_unique<Handle>();
    h->options = std::move(options);
    h->curl = curl_easy_init();
    if (!h->curl) return Err{std::string("could not create a mail transfer")};
    CURL* c = h->curl;
    const auto& o = h->options;
    const std::string scheme = o.base_url.substr(0, o.base_url.find(':'));
    if (scheme != "smtp" && scheme != "smtps" && scheme != "imap" && scheme != "imaps")
        return Err{"not a mail URL scheme: '" + scheme + "'"};
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, scheme.c_str());
    // Keeps curl from using signals for its time-outs, which would be unsound in a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // CURLUSESSL_ALL makes the transfer fail with CURLE_USE_SSL_FAILED when the connection cannot
    // be upgraded, rather than go on in plain text.
    curl_easy_setopt(c, CURLOPT_USE_SSL, o.require_starttls ? static_cast<long>(CURLUSESSL_ALL)
                                                             : static_cast<long>(CURLUSESSL_NONE));
    // This sets the lowest version accepted; newer ones may still be negotiated.
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (o.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, o.ca_file->c_str());
    if (!o.username.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, o.username.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, o.password.c_str());
    }
    if (o.login_options) curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, o.login_options->c_str());
    curl_easy_setopt(c, CURLOPT_SASL_IR, 1L);  // the credentials with the AUTH command: one round trip less
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds(o.response_timeout));
    // Together with the next option: a transfer moving less than one byte a second for the whole
    // response time-out is ended as timed out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, whole_seconds(o.response_timeout));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.transfer_timeout.count()));
    if (o.connect_to) {
        // Changes only where the connection is made. The certificate is still checked against the
        // host in the URL.
        h->connect_to = curl_slist_append(nullptr, detail::connect_to_entry(*o.connect_to).c_str());
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, h->connect_to);
    }
    Handle* raw = h.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, raw->errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Handle::on_line);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, raw);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Handle::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, raw);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Handle::on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, raw);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Handle::open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, raw);
    return std::unique_ptr<MailConnection>(new MailConnection(std::move(h)));
}

// Runs one step and blocks until it is over, so it belongs on a pool thread. The Handle carries
// the state of a single step, so steps on one connection must not overlap. The easy handle is kept
// between steps, which lets curl reuse its open connection.
MailOutcome MailConnection::perform_here(const MailStep& step) {
    Handle& h = *handle_;
    CURL* c = h.curl;
    MailOutcome outcome;
    h.step = &step;
    h.outcome = &outcome;
    h.uploaded = 0;
    h.line_stopped = false;
    h.too_long = false;
    h.errbuf[0] = '\0';
    const std::string url = h.options.base_url + step.path;
    // Options stick to the easy handle, so each one that varies by step is set every time, to null
    // or its neutral value when unused. Otherwise a recipient list or custom command would carry
    // over into the next step.
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, step.custom_request ? step.custom_request->c_str() : nullptr);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, step.mail_from ? step.mail_from->c_str() : nullptr);
    curl_slist* recipients = nullptr;
    for (const auto& to : step.recipients) recipients = curl_slist_append(recipients, to.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(c, CURLOPT_UPLOAD, step.upload ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE,
                     step.upload ? static_cast<curl_off_t>(step.upload->size()) : static_cast<curl_off_t>(-1));
    const CURLcode rc = curl_easy_perform(c);
    long reply = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    // curl keeps the pointer to the recipient list without copying it, so the list must last
    // through the transfer and be unset before it is freed.
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, nullptr);
    curl_slist_free_all(recipients);
    outcome.reply_code = reply;
    curl_off_t connected = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    // The connect time shows that a failed transfer had at least connected; success alone also
    // counts, as curl may report zero when it reused a connection.
    outcome.connected = connected > 0 || rc == CURLE_OK;
    outcome.fault = h.fault_of(rc, reply);
    // errbuf was emptied before the transfer, so any text in it belongs to this one; curl's
    // general wording stands in when it is still empty.
    if (rc != CURLE_OK) outcome.detail = h.errbuf[0] ? std::string(h.errbuf) : std::string(curl_easy_strerror(rc));
    // step and outcome point at objects that end with this call, so neither pointer may stay
    // behind.
    h.step = nullptr;
    h.outcome = nullptr;
    return outcome;
}

boost::asio::awaitable<void> MailConnection::close(std::unique_ptr<MailConnection> connection,
                                                   std::chrono::milliseconds patience) {
    if (!connection) co_return;
    // Taking the handle out first leaves the connection's destructor nothing to post, so the
    // goodbye happens once, below, and the caller can wait for it.
    std::unique_ptr<Handle> handle = std::move(connection->handle_);
    connection.reset();
    // A named lambda: g++ 12 mishandles a temporary one in a co_await's arguments.
    auto goodbye = [&handle, patience] {
        // Replaces the usual response time-out, so a silent server holds up the goodbye for about
        // as long as patience allows, rounded up to whole seconds.
        curl_easy_setopt(handle->curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds(patience));
        handle.reset();
    };
    co_await platform::run_blocking(std::move(goodbye));
}

boost::asio::awaitable<MailOutcome> MailConnection::perform(MailStep step) {
    // step lives in this coroutine's frame, which lasts until the awaited run is over, so
    // capturing it by reference is enough. The connection itself must outlive the await as well.
    auto run = [this, &step] { return perform_here(step); };
    co_return co_await platform::run_blocking(std::move(run));
}

}  // namespace corvane::http
