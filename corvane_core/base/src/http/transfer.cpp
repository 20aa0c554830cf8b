#include "transfer.hpp"

#include <cctype>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "curl_info.hpp"

namespace corvane::http::detail {

std::string connect_to_entry(const boost::asio::ip::tcp::endpoint& target) {
    const auto address = target.address();
    const std::string host = address.is_v6() ? fmt::format("[{}]", address.to_string()) : address.to_string();
    // Empty host and port fields: every connection of the transfer goes there.
    return "::" + host + ":" + std::to_string(target.port());
}

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The statuses after which curl goes on to the Location when it follows redirects.
bool followed_status(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// Methods that may be sent again without changing anything at the server.
bool idempotent(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

// curl speaks HTTP/2 only over TLS (its default for the HTTP version), so
// only an https request, or one whose redirects may lead to https, can meet a
// refused stream.
bool may_use_http2(std::string_view url, bool follows_redirects) {
    if (follows_redirects) return true;
    if (url.size() < 8) return false;
    std::string scheme(url.substr(0, 8));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https://";
}

// The ends of a connection as curl gives them; nothing when they do not read.
std::optional<ConnectionEnds> connection_ends(const char* local_ip, long local_port, const char* remote_ip,
                                              long remote_port) {
    if (!local_ip || !remote_ip || local_port <= 0 || remote_port <= 0) return std::nullopt;
    boost::system::error_code local_ec, remote_ec;
    const auto local = boost::asio::ip::make_address(local_ip, local_ec);
    const auto remote = boost::asio::ip::make_address(remote_ip, remote_ec);
    if (local_ec || remote_ec) return std::nullopt;
    return ConnectionEnds{{local, static_cast<unsigned short>(local_port)},
                          {remote, static_cast<unsigned short>(remote_port)}};
}

// How often a request whose stream the server turned down is run anew, past
// curl's own sendings again.
constexpr unsigned kMaxRunsAgain = 5;

}  // namespace

std::optional<std::string> header_problem_text(std::string_view name, std::string_view value) {
    static constexpr std::string_view kTokenExtras = "!#$%&'*+-.^_`|~";
    bool name_ok = !name.empty();
    for (char c : name) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && kTokenExtras.find(c) == std::string_view::npos) name_ok = false;
    }
    if (!name_ok) return "invalid HTTP header name '" + std::string(name) + "'";
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return "invalid HTTP header value for '" + std::string(name) + "'";
    return std::nullopt;
}

std::string silence_message(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return "the server sent nothing for " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Transfer::Transfer(std::uint64_t id, Request request, async::UnboundedSender<HeadItem> head,
                   async::UnboundedSender<BodyItem> body, std::shared_ptr<RestAllowance> rest,
                   std::shared_ptr<BodyFlow> flow, std::optional<std::uint64_t> max_body_bytes)
    : id_(id),
      request_(std::move(request)),
      head_tx_(std::move(head)),
      body_(std::move(body), std::move(rest), std::move(flow), max_body_bytes) {}

Result<std::unique_ptr<Transfer>, std::string> Transfer::create(std::uint64_t id, const ClientOptions& opt,
                                                                Request request,
                                                                async::UnboundedSender<HeadItem> head,
                                                                async::UnboundedSender<BodyItem> body,
                                                                std::shared_ptr<RestAllowance> rest,
                                                                std::shared_ptr<BodyFlow> flow,
                                                                const SocketHooks& hooks) {
    init_curl();
    for (const auto& [name, value] : request.headers)
        if (auto problem = header_problem(name, value)) return Err{std::move(*problem)};
    std::unique_ptr<Transfer> t(new Transfer(id, std::move(request), std::move(head), std::move(body), std::move(rest),
                                             std::move(flow), opt.max_body_bytes));
    t->curl_ = curl_easy_init();
    if (!t->curl_) return Err{std::string("could not create an HTTP transfer")};
    t->follow_redirects_ = opt.follow_redirects;
    t->idle_limit_ = opt.idle_timeout;
    t->last_received_ = std::chrono::steady_clock::now();
    CURL* c = t->curl_;
    const Request& req = t->request_;
    // curl drops "Name:" (its way of removing a header) and sends "Name;" as an empty header.
    for (const auto& name : req.omit_headers) t->header_list_ = curl_slist_append(t->header_list_, (name + ":").c_str());
    for (const auto& [k, v] : req.headers) {
        const std::string line = v.empty() ? k + ";" : k + ": " + v;
        t->header_list_ = curl_slist_append(t->header_list_, line.c_str());
    }
    t->header_list_ = curl_slist_append(t->header_list_, "Expect:");
    curl_easy_setopt(c, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.multipart) {
        t->mime_ = curl_mime_init(c);
        for (const auto& part : *req.multipart) {
            curl_mimepart* p = curl_mime_addpart(t->mime_);
            curl_mime_name(p, part.name.c_str());
            curl_mime_data(p, part.data.data(), part.data.size());
            if (part.filename) curl_mime_filename(p, part.filename->c_str());
            if (part.content_type) curl_mime_type(p, part.content_type->c_str());
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, t->mime_);
    } else if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, t->header_list_);
    const auto timeout = req.timeout.value_or(opt.timeout);
    t->deadline_ = std::chrono::steady_clock::now() + timeout;
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, opt.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, opt.max_redirects.value_or(10L));
    // A HEAD response has no body to wait for.
    if (req.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (opt.connect_to) {
        t->connect_to_ = curl_slist_append(t->connect_to_, connect_to_entry(*opt.connect_to).c_str());
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, t->connect_to_);
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        // A pinned transfer talks to the address checked for it alone: it
        // neither takes a kept connection nor leaves its own behind.
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    }
    if (opt.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, opt.user_agent->c_str());
    if (opt.cookies) {
        t->cookies_ = opt.cookies;
        curl_easy_setopt(c, CURLOPT_SHARE, static_cast<CURLSH*>(opt.cookies->handle()));
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // the cookie engine on, no file read
    }
    if (opt.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, opt.ca_file->c_str());
    if (opt.insecure) {
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    t->hooks_ = hooks;
    if (!idempotent(req.method)) {
        // The kept connections stay in use; only curl's own second sending
        // of the same request is stopped, before it writes anything.
        t->at_most_once_ = true;
        curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
        curl_easy_setopt(c, CURLOPT_PREREQDATA, t.get());
        // What became of an HTTP/2 stream curl tells in its informational
        // lines only; they reach on_info, nothing is printed. curl speaks
        // HTTP/2 over TLS alone, so a plain-HTTP request that follows no
        // redirect is spared the cost of those lines (it is never resent).
        if (may_use_http2(req.url, opt.follow_redirects)) {
            curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &Transfer::on_info);
            curl_easy_setopt(c, CURLOPT_DEBUGDATA, t.get());
            curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
        }
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->errbuf_);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, hooks.open);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, hooks.socket_owner);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, hooks.close);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, hooks.socket_owner);
    return t;
}

Transfer::~Transfer() {
    if (curl_) curl_easy_cleanup(curl_);
    curl_slist_free_all(connect_to_);
    curl_slist_free_all(header_list_);
    curl_mime_free(mime_);
}

void Transfer::send_head() {
    if (head_sent_) return;
    head_sent_ = true;
    long code = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
    char* url = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &url);
    head_tx_.send(Head{static_cast<int>(code), std::move(headers_), url ? std::string(url) : request_.url});
}

int Transfer::on_prereq(void* user, char* remote_ip, char* local_ip, int remote_port, int local_port) {
    auto* t = static_cast<Transfer*>(user);
    // curl comes here before each request it sends: the first, each redirect
    // it follows (an answer came before it), and its re-sending of a request
    // whose connection died without an answer, or whose stream the server
    // refused.
    if (t->at_most_once_ && t->request_sent_ && !t->answer_seen_ && !t->sending_untouched()) {
        t->resend_refused_ = true;
        return CURL_PREREQFUNC_ABORT;
    }
    t->request_sent_ = true;
    t->answer_seen_ = false;
    t->sending_ = {};
    t->sending_.connection = connection_ends(local_ip, local_port, remote_ip, remote_port);
    return CURL_PREREQFUNC_OK;
}

int Transfer::on_info(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_TEXT) return 0;
    auto* t = static_cast<Transfer*>(user);
    const CurlInfo info = read_curl_info(std::string_view(data, size));
    switch (info.kind) {
        case CurlInfo::Kind::Other: break;
        case CurlInfo::Kind::StreamId: t->sending_.stream = info.number; break;
        case CurlInfo::Kind::RefusedStreamRetry: t->sending_.refused = true; break;
        case CurlInfo::Kind::GoAway: {
            // Read by whichever transfer on the connection curl was serving,
            // on the connection of its latest sending.
            const auto& connection = t->sending_.connection;
            if (!connection) break;
            if (t->hooks_.goaway)
                t->hooks_.goaway(t->hooks_.socket_owner, *connection, info.number);
            else
                t->goaway(*connection, info.number);
            break;
        }
    }
    return 0;
}

void Transfer::goaway(const ConnectionEnds& connection, std::uint32_t last_stream) {
    if (sending_.connection == connection && sending_.stream && *sending_.stream > last_stream)
        sending_.above_goaway = true;
}

bool Transfer::sending_untouched() const {
    if (!sending_.stream) return false;  // not HTTP/2: nothing tells
    if (sending_.refused || sending_.above_goaway) return true;
    // curl sends an HTTP/2 request again on its own only after the stream
    // was refused, or after a failure of the connection, which it reports
    // (the error buffer): a sending again with none reported follows a
    // refused stream on a kept connection, which curl announces no further.
    return errbuf_[0] == '\0';
}

bool Transfer::send_again() {
    if (sent_again_ >= kMaxRunsAgain || head_tx_.is_closed()) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ++sent_again_;
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    request_sent_ = false;
    answer_seen_ = false;
    sending_ = {};
    headers_.clear();
    location_seen_ = false;
    errbuf_[0] = 0;
    // The idle limit counts from the new send.
    last_received_ = std::chrono::steady_clock::now();
    return true;
}

size_t Transfer::on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->idle_limit_) t->last_received_ = std::chrono::steady_clock::now();
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        t->answer_seen_ = true;
        t->headers_.clear();  // a new response block (after an informational one or a redirect)
        t->location_seen_ = false;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->curl_, CURLINFO_RESPONSE_CODE, &code);
        // A redirect that curl follows is no answer yet.
        const bool followed = t->follow_redirects_ && t->location_seen_ && followed_status(code);
        if (code >= 200 && !followed) t->send_head();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        const auto name = line.substr(0, colon);
        if (equals_ignoring_case(name, "location")) t->location_seen_ = true;
        t->headers_.emplace_back(std::string(name), std::string(value));
    }
    return size * n;
}

size_t Transfer::on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->idle_limit_) t->last_received_ = std::chrono::steady_clock::now();
    t->send_head();
    switch (t->body_.offer(std::string_view(data, size * n))) {
        case BodyOutlet::Offer::Taken: return size * n;
        case BodyOutlet::Offer::Stop: return 0;  // ends the transfer
        case BodyOutlet::Offer::Held: break;
    }
    // The reader is behind: curl keeps this piece, stops reading the
    // connection and offers the piece again once the reader has caught up
    // (go_on).
    t->held_ = true;
    return CURL_WRITEFUNC_PAUSE;
}

bool Transfer::go_on() {
    held_ = false;
    last_received_ = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_pause(curl_, CURLPAUSE_CONT);
    if (rc == CURLE_OK) return true;
    fail(errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(rc)));
    return false;
}

bool Transfer::finish(CURLcode rc) {
    if (rc == CURLE_OK) {
        send_head();
        body_.end();
        return false;
    }
    if (resend_refused_) {
        fail("the connection closed without a response; the " + request_.method +
             " request was sent once and is not sent again");
        return false;
    }
    // curl gives up on a stream above a GOAWAY's last one when nothing else
    // runs on the connection: it goes out again on another.
    if (at_most_once_ && !head_sent_ && !answer_seen_ && sending_.above_goaway && send_again()) return true;
    fail(errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(rc)));
    return false;
}

void Transfer::fail(const std::string& message) {
    if (!head_sent_) {
        head_sent_ = true;
        head_tx_.send(message);
    } else {
        body_.fail(message);
    }
}

}  // namespace corvane::http::detail
