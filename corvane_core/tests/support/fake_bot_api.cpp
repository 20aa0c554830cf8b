/*
 * Plays a Telegram bot server for tests: it records each request and answers it from scripted
 * replies, queued updates or a default. A request is split into token and method, stored, and then
 * matched against the scripts before the built-in answers for getUpdates and sendMessage apply.
 * One mutex guards the recorded calls, scripts and updates, and one condition variable wakes both
 * held getUpdates requests and tests waiting for a call. The helpers at the end build update
 * objects for the queues.
 */
#include "support/fake_bot_api.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace corvane::testkit {
namespace {

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape is decoded only if two hex digits follow. Otherwise the percent sign stays as
        // it is, so "50%" comes out unchanged and "%41" becomes A.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

SiteReply json_reply(std::string body, int status) {
    return SiteReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// A header's parameter ("boundary", "name", "filename"), unquoted.
std::optional<std::string> parameter(std::string_view header, std::string_view name) {
    const std::string key = std::string(name) + "=";
    for (std::size_t pos = header.find(key); pos != std::string_view::npos; pos = header.find(key, pos + 1)) {
        // The name must start a parameter. Looking for name in a header that has filename="a.txt"
        // first hits the end of filename, where the character before is an e, so the search goes
        // on.
        if (pos > 0 && header[pos - 1] != ' ' && header[pos - 1] != ';') continue;
        std::size_t start = pos + key.size();
        if (start < header.size() && header[start] == '"') {
            // Without a closing quotation mark the computed length is huge, and substr then takes
            // everything up to the end.
            const std::size_t end = header.find('"', start + 1);
            return std::string(header.substr(start + 1, end - start - 1));
        }
        const std::size_t end = header.find(';', start);
        return std::string(header.substr(start, end == std::string_view::npos ? end : end - start));
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> BotApiCall::query() const {
    std::vector<std::pair<std::string, std::string>> out;
    const std::size_t q = request.target.find('?');
    if (q == std::string::npos) return out;
    std::string_view rest = std::string_view(request.target).substr(q + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const std::size_t eq = pair.find('=');
        // A pair without an equals sign gets an empty value. For "a=1&b" the result is a with 1
        // and b with an empty string.
        out.emplace_back(percent_decode(pair.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

// The first match wins. A parameter that is absent and one that is empty both give an empty
// string.
std::string BotApiCall::query_value(std::string_view name) const {
    for (auto& [k, v] : query())
        if (k == name) return v;
    return {};
}

// Parsing does not throw: a body that is not JSON gives a discarded value, which fails the
// is_object checks of the callers.
Json BotApiCall::json() const { return Json::parse(request.body, nullptr, false); }

std::optional<std::int64_t> BotApiCall::chat() const {
    const Json body = json();
    // The contains check has to come first, because [] on a constant object must not be used with
    // an absent key.
    if (body.is_object() && body.contains("chat_id") && body["chat_id"].is_number_integer())
        return body["chat_id"].get<std::int64_t>();
    // An upload has no JSON body, so the chat is taken from its form field instead, where it is
    // text.
    for (const auto& part : parts())
        if (part.name == "chat_id") return std::atoll(part.data.c_str());
    return std::nullopt;
}

std::vector<BotApiPart> BotApiCall::parts() const {
    std::vector<BotApiPart> out;
    const std::string type = request.header("content-type");
    if (type.rfind("multipart/form-data", 0) != 0) return out;
    const auto boundary = parameter(type, "boundary");
    if (!boundary) return out;
    const std::string delimiter = "--" + *boundary;
    const std::string& body = request.body;
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        // Two dashes right after the delimiter mark the end of the body.
        if (body.compare(pos, 2, "--") == 0) break;  // the closing delimiter
        pos += 2;                                     // CRLF after the delimiter
        const std::size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos) break;
        // The search includes the line break before the delimiter, since that break belongs to the
        // delimiter and not to the data. Starting right after the blank line also finds the end of
        // a part with several lines.
        const std::size_t next = body.find("\r\n" + delimiter, head_end + 4);
        // A part with no delimiter after it is cut off, so it is dropped and the parts already
        // read are returned.
        if (next == std::string::npos) break;
        BotApiPart part;
        std::string_view head = std::string_view(body).substr(pos, head_end - pos);
        while (!head.empty()) {
            const std::size_t e = head.find("\r\n");
            const std::string_view line = head.substr(0, e);
            // Header names are compared in lower case, so Content-Type and content-type are the
            // same.
            std::string lower(line.substr(0, line.find(':')));
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::string_view value = line.substr(std::min(line.size(), line.find(':') + 1));
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            if (lower == "content-disposition") {
                part.name = parameter(value, "name").value_or("");
                // This stays empty for an ordinary field, which tells it apart from a file.
                part.filename = parameter(value, "filename");
            } else if (lower == "content-type") {
                part.content_type = std::string(value);
            }
            if (e == std::string_view::npos) break;
            head.remove_prefix(e + 2);
        }
        // The 4 is the length of the blank line's two line breaks. With head_end at 100 and next
        // at 150, the data starts at 104 and is 46 bytes long.
        part.data = body.substr(head_end + 4, next - head_end - 4);
        out.push_back(std::move(part));
        // Skipping the line break puts pos on the delimiter itself, where the loop expects it.
        pos = next + 2;
    }
    return out;
}

FakeBotApi::FakeBotApi() {
    // The handler keeps a pointer to this object, so the object must stay at its address while the
    // site can call it.
    site_.set_fallback([this](const SiteRequest& request) { return answer(request); });
}

// Requests held in getUpdates are released first, before the members they use are destroyed.
FakeBotApi::~FakeBotApi() { stop_holding(); }

void FakeBotApi::stop_holding() {
    // Setting the flag under the mutex keeps a waiter from checking it just before the change and
    // then sleeping through the notice.
    std::lock_guard lk(mu_);
    stopping_ = true;
    changed_.notify_all();
}

void FakeBotApi::push_updates(const std::vector<Json>& updates, const std::string& token) {
    std::lock_guard lk(mu_);
    // The queue under the empty token is shared: answer_updates gives its content to every bot,
    // next to the bot's own queue.
    auto& queue = updates_[token];
    for (const auto& u : updates) queue.push_back(u);
    changed_.notify_all();
}

void FakeBotApi::script(const std::string& method, std::vector<SiteReply> replies, std::optional<std::int64_t> chat) {
    std::lock_guard lk(mu_);
    // A reply for one chat is stored under a combined key: sendMessage for chat 42 becomes
    // "sendMessage#42". New replies join the end of the queue, so repeated calls add to a script
    // and do not replace it.
    auto& queue = scripts_[chat ? method + "#" + std::to_string(*chat) : method];
    for (auto& r : replies) queue.push_back(std::move(r));
}

SiteReply FakeBotApi::ok(std::string result_json, int status) {
    // The result is put in as raw text, so it must already be valid JSON, and a string needs its
    // own quotation marks.
    return json_reply(R"({"ok":true,"result":)" + result_json + "}", status);
}

SiteReply FakeBotApi::refusal(int code, std::string description, std::optional<std::int64_t> retry_after, int status) {
    Json body = Json::object();
    body["ok"] = false;
    body["error_code"] = code;
    body["description"] = std::move(description);
    if (retry_after) body["parameters"] = Json{{"retry_after", *retry_after}};
    // A status of 0 means that the HTTP status repeats the error code. Another value lets the two
    // differ, such as a refusal sent with status 200.
    return json_reply(body.dump(), status ? status : code);
}

SiteReply FakeBotApi::too_many_requests(std::int64_t retry_after) {
    // The waiting time appears twice, in the description and in the parameters, so a client can
    // read it from either.
    return refusal(429, "Too Many Requests: retry after " + std::to_string(retry_after), retry_after);
}

SiteReply FakeBotApi::html_page(int status) {
    // The page's text is fixed and says 502 whatever status is sent with it.
    return SiteReply{status, {{"Content-Type", "text/html"}}, "<html><body><h1>502 Bad Gateway</h1></body></html>"};
}

// The status and content type promise JSON but the body is not, so only parsing the body reveals
// the problem.
SiteReply FakeBotApi::not_json() { return SiteReply{200, {{"Content-Type", "application/json"}}, "ok, probably"}; }

SiteReply FakeBotApi::dropped() {
    SiteReply r;
    r.drop = true;
    return r;
}

SiteReply FakeBotApi::silent() {
    SiteReply r;
    r.no_answer = true;
    return r;
}

namespace {

std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Only the first byte of a character counts, since the following bytes have the form
        // 10xxxxxx. A first byte from 0xF0 up starts a four-byte character, which takes two units
        // in UTF-16. So é counts 1 and an emoji such as U+1F600 counts 2.
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The text shown of an HTML-mode text, or the refusal of its markup.
struct ParsedHtml {
    // If error is set by a bad tag, this holds just the text read before it.
    std::string shown;
    std::optional<std::string> error;
};

// Walks through the text once and keeps a stack of the open tags. Tags add nothing to the shown
// text, and the four known entities add one character each. The first bad tag ends the walk with
// an error.
ParsedHtml parse_html(std::string_view text) {
    static const std::vector<std::string_view> kTags = {"b",   "strong", "i",          "em",   "u",          "ins",
                                                        "s",   "strike", "del",        "code", "pre",        "a",
                                                        "span", "tg-spoiler", "blockquote", "tg-emoji"};
    ParsedHtml out;
    std::vector<std::string> open;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            const std::size_t end = text.find('>', i);
            // A bare < with no > anywhere after it ends up here, so "a < b" is refused at offset
            // 2.
            if (end == std::string_view::npos) {
                out.error = "Unclosed start tag at byte offset " + std::to_string(i);
                return out;
            }
            std::string_view tag = text.substr(i + 1, end - i - 1);
            const bool closing = !tag.empty() && tag.front() == '/';
            if (closing) tag.remove_prefix(1);
            // The name ends at the first space, so attributes are passed over unchecked: <a
            // href="x"> is read as a. Without a space, find gives npos and the tag's size is used.
            const std::string name(tag.substr(0, std::min(tag.find(' '), tag.size())));
            // The comparison is exact, so <B> and <br> are both refused.
            if (std::find(kTags.begin(), kTags.end(), name) == kTags.end()) {
                out.error = std::string(closing ? "Unsupported end tag" : "Unsupported start tag") + " \"" + name +
                            "\" at byte offset " + std::to_string(i);
                return out;
            }
            if (closing) {
                // A closing tag must match the innermost open one. In <b><i></b> the innermost is
                // i, so </b> is refused even though b is open.
                if (open.empty() || open.back() != name) {
                    out.error = "Unmatched end tag at byte offset " + std::to_string(i) + ", expected \"</" +
                                (open.empty() ? std::string() : open.back()) + ">\", found \"</" + name + ">\"";
                    return out;
                }
                open.pop_back();
            } else {
                open.push_back(name);
            }
            i = end + 1;
        } else if (text[i] == '&') {
            const std::size_t end = text.find(';', i);
            const std::string_view entity = end == std::string_view::npos ? "" : text.substr(i, end - i + 1);
            if (entity == "&lt;") out.shown += '<';
            else if (entity == "&gt;") out.shown += '>';
            else if (entity == "&amp;") out.shown += '&';
            else if (entity == "&quot;") out.shown += '"';
            else {
                // An entity that is not known is no error. The & is shown as it is and reading
                // goes on right after it, so &#39; counts as five characters.
                out.shown += '&';
                ++i;
                continue;
            }
            i = end + 1;
        } else {
            out.shown += text[i++];
        }
    }
    // Tags left open are only noticed at the end, and the innermost one is named.
    if (!open.empty()) out.error = "Can't find end tag corresponding to start tag \"" + open.back() + "\"";
    return out;
}

}  // namespace

std::size_t telegram_text_length(std::string_view text, bool html) {
    // A markup error is not reported here: the length is that of the text read before it.
    return utf16_units(html ? parse_html(text).shown : std::string(text));
}

std::optional<std::string> send_message_refusal(const Json& body) {
    // A body without a text string gives no refusal, so only messages that have a text are
    // checked.
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string()) return std::nullopt;
    const std::string text = body["text"].get<std::string>();
    // Without HTML mode the text is taken literally, and a < or & needs no care.
    const bool html = body.value("parse_mode", std::string()) == "HTML";
    std::string shown = text;
    if (html) {
        ParsedHtml parsed = parse_html(text);
        if (parsed.error) return "Bad Request: can't parse entities: " + *parsed.error;
        shown = std::move(parsed.shown);
    }
    // This looks at the shown text, so "<b> </b>" is as empty as a lone space.
    if (shown.find_first_not_of(" \n\t\r") == std::string::npos) return std::string("Bad Request: message text is empty");
    // The limit applies after the markup is removed and counts UTF-16 units. 2048 emoji of two
    // units each just fit, and one more is too long.
    if (utf16_units(shown) > 4096) return std::string("Bad Request: message is too long");
    return std::nullopt;
}

SiteReply FakeBotApi::answer(const SiteRequest& request) {
    BotApiCall call;
    call.request = request;
    const std::string path = request.path();
    if (path.rfind("/bot", 0) == 0) {
        // The search starts after "/bot". For "/bot123/getMe" the slash is at 7, so the token is
        // 123 and the method getMe.
        const std::size_t slash = path.find('/', 4);
        call.token = path.substr(4, slash == std::string::npos ? std::string::npos : slash - 4);
        if (slash != std::string::npos) call.method = path.substr(slash + 1);
    }
    std::unique_lock lk(mu_);
    // The call is recorded before any reply is chosen, so refused and unknown requests count too,
    // and wait_for may return before the client has its answer.
    calls_.push_back(call);
    changed_.notify_all();
    if (call.method.empty()) return json_reply(R"({"ok":false,"error_code":404,"description":"Not Found"})", 404);
    // The chat is looked up only for methods starting with send, so replies scripted for a chat
    // are not reached by others.
    const std::optional<std::int64_t> chat = call.method.rfind("send", 0) == 0 ? call.chat() : std::nullopt;
    // The key for the chat is tried before the general one. Without a chat the first key is empty
    // and is skipped.
    for (const std::string& key : {chat ? call.method + "#" + std::to_string(*chat) : std::string(), call.method}) {
        if (auto it = scripts_.find(key); !key.empty() && it != scripts_.end() && !it->second.empty()) {
            SiteReply reply = std::move(it->second.front());
            // Each scripted reply is used once. When the queue has run out, the built-in answers
            // below apply again.
            it->second.pop_front();
            return reply;
        }
    }
    // The lock is handed over because the wait in answer_updates has to release it. Otherwise no
    // test could push updates while a request is held.
    if (call.method == "getUpdates") return answer_updates(call, lk);
    if (call.method == "sendMessage") {
        if (auto refused = send_message_refusal(call.json())) return refusal(400, *refused);
        return ok(R"({"message_id":1})");
    }
    return ok();
}

SiteReply FakeBotApi::answer_updates(const BotApiCall& call, std::unique_lock<std::mutex>& lock) {
    // An absent parameter is read as 0: no offset confirms no update with an id of 0 or more, and
    // no timeout means no waiting.
    const std::int64_t offset = std::atoll(call.query_value("offset").c_str());
    const std::int64_t timeout = std::atoll(call.query_value("timeout").c_str());
    // Updates below the offset are confirmed and gone, as the real API forgets them.
    auto confirm = [&](std::deque<Json>& queue) {
        // An offset of 11 drops update 10 and keeps 11.
        std::erase_if(queue, [&](const Json& u) { return u.value("update_id", std::int64_t{0}) < offset; });
        return !queue.empty();
    };
    auto pending = [&] {
        // Both queues are trimmed before the results are combined. Writing the two calls directly
        // into the || would skip the shared queue whenever the own one has updates.
        const bool own = confirm(updates_[call.token]);
        const bool shared = confirm(updates_[""]);
        return own || shared;
    };
    // The condition is checked before the first sleep, so waiting updates are answered at once.
    // When the time runs out the answer is an empty list, not an error.
    changed_.wait_for(lock, std::chrono::seconds(std::max<std::int64_t>(timeout, 0)),
                      [&] { return stopping_ || pending(); });
    Json result = Json::array();
    for (const auto* queue : {&updates_[""], &updates_[call.token]}) {
        // The updates are copied and stay in the queue, so they are sent again until a request
        // with a higher offset confirms them.
        for (const auto& u : *queue) result.push_back(u);
        // With an empty token both pointers lead to the same queue, and going on would list each
        // update twice.
        if (call.token.empty()) break;
    }
    return ok(result.dump());
}

std::vector<BotApiCall> FakeBotApi::calls() const {
    std::lock_guard lk(mu_);
    // The list is copied while the lock is held, so the caller can read it while more requests
    // arrive.
    return calls_;
}

std::vector<BotApiCall> FakeBotApi::calls(std::string_view method) const {
    std::lock_guard lk(mu_);
    std::vector<BotApiCall> out;
    for (const auto& c : calls_)
        if (c.method == method) out.push_back(c);
    return out;
}

std::size_t FakeBotApi::count(std::string_view method) const {
    std::lock_guard lk(mu_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const BotApiCall& c) { return c.method == method; }));
}

bool FakeBotApi::wait_for(std::string_view method, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    // The count covers all calls recorded so far, including those made before the wait began. To
    // wait for one more call, ask for the earlier count plus one. The result is false if the time
    // runs out first.
    return changed_.wait_for(lk, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const BotApiCall& c) {
                   return c.method == method;
               })) >= count;
    });
}

Json tg_text_update(std::int64_t update_id, std::int64_t chat, std::optional<std::int64_t> from, std::string text) {
    Json message = Json::object();
    message["message_id"] = update_id;
    // Without a sender the field is left out altogether and not set to null.
    if (from) message["from"] = Json{{"id", *from}, {"is_bot", false}, {"first_name", "Test"}};
    // The sign of the chat id decides the type: -100 gives a group, 100 a private chat.
    message["chat"] = Json{{"id", chat}, {"type", chat < 0 ? "group" : "private"}};
    message["date"] = 1700000000;
    message["text"] = std::move(text);
    return Json{{"update_id", update_id}, {"message", std::move(message)}};
}

Json tg_callback_update(std::int64_t update_id, std::int64_t chat, std::optional<std::string> data) {
    Json query = Json::object();
    // The id is derived from the update's number, so update 7 gives "cb7" and a test can predict
    // it.
    query["id"] = "cb" + std::to_string(update_id);
    // The person pressing the button has the same id as the chat, which fits the private chat set
    // below.
    query["from"] = Json{{"id", chat}, {"is_bot", false}, {"first_name", "Test"}};
    query["message"] = Json{{"message_id", 1}, {"chat", Json{{"id", chat}, {"type", "private"}}}, {"date", 1700000000}};
    if (data) query["data"] = std::move(*data);
    return Json{{"update_id", update_id}, {"callback_query", std::move(query)}};
}

}  // namespace corvane::testkit
