/*
 * Answers HTTP requests as a VK server would, from state that tests and request handlers share
 * under one mutex. The site passes requests to answer(), which names and records the call, wakes
 * waiters, then picks a scripted reply, the long-poll reply or a default. Event numbers tie the
 * parts together: ts_ grows as events are pushed, and an a_check asks from the number its client
 * holds. push_events, expire_key and stop_holding notify changed_, so that a held a_check looks at
 * the state again.
 */
#include "vk/fake_vk_api.hpp"

#include <algorithm>
#include <cstdlib>

#include "corvane/route/codec.hpp"

namespace brenlow::vk::testing_support {
namespace {

using corvane::Json;
using corvane::testkit::SiteReply;
using corvane::testkit::SiteRequest;

// Keeps order and duplicates: "group_id=42&group_id=42" gives two pairs. A piece without '='
// becomes a name with an empty value, and a trailing '&' adds nothing. Splitting comes before
// decoding, so an encoded '&' or '=' stays inside its value.
Pairs decode_form(std::string_view text) {
    Pairs out;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        const std::size_t eq = pair.find('=');
        out.emplace_back(corvane::route::percent_decode_bytes(pair.substr(0, eq)),
                         eq == std::string_view::npos ? std::string()
                                                      : corvane::route::percent_decode_bytes(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace

Pairs VkApiCall::fields() const {
    if (method == "a_check") {
        const std::size_t q = request.target.find('?');
        return q == std::string::npos ? Pairs{} : decode_form(std::string_view(request.target).substr(q + 1));
    }
    return decode_form(request.body);
}

std::optional<std::string> VkApiCall::field(std::string_view name) const {
    for (auto& [k, v] : fields())
        if (k == name) return v;
    return std::nullopt;
}

std::vector<corvane::testkit::BotApiPart> VkApiCall::parts() const {
    corvane::testkit::BotApiCall call;
    call.request = request;
    return call.parts();
}

FakeVkApi::FakeVkApi() {
    site_.set_fallback([this](const SiteRequest& request) { return answer(request); });
}

// site_ is destroyed right after this body, so held a_checks are released first; otherwise a
// handler could sit in changed_.wait_for for its whole wait.
FakeVkApi::~FakeVkApi() { stop_holding(); }

void FakeVkApi::stop_holding() {
    std::lock_guard lk(mu_);
    stopping_ = true;
    changed_.notify_all();
}

void FakeVkApi::script(const std::string& method, std::vector<SiteReply> replies, std::optional<std::int64_t> peer) {
    std::lock_guard lk(mu_);
    // A peer gets a queue of its own, such as "messages.send#77". answer() builds the same key
    // from the call's peer_id, so the two forms must stay alike.
    auto& queue = scripts_[peer ? method + "#" + std::to_string(*peer) : method];
    for (auto& r : replies) queue.push_back(std::move(r));
}

void FakeVkApi::push_events(const std::vector<Json>& events) {
    std::lock_guard lk(mu_);
    for (const auto& e : events) events_.emplace_back(ts_, e);
    // The batch shares one number: with ts_ at 1, three events all get 1 and ts_ becomes 2. An
    // empty batch leaves the number as it is.
    if (!events.empty()) ++ts_;
    changed_.notify_all();
}

void FakeVkApi::expire_key(const std::vector<Json>& in_gap) {
    std::lock_guard lk(mu_);
    // The old name is stored before key_ moves on. With key_ and ts_ at 1 and one event in the
    // gap, "key-1" expires, the event gets 1, and the next server hands out "key-2" with 2; a
    // client must go on from its own 1 to get the event.
    expired_keys_.push_back("key-" + std::to_string(key_));
    ++key_;
    for (const auto& e : in_gap) events_.emplace_back(ts_, e);
    if (!in_gap.empty()) ++ts_;
    server_ts_ = ts_;  // the gap's events lie before the new server's number
    changed_.notify_all();
}

SiteReply FakeVkApi::json(std::string body, int status) {
    return SiteReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

SiteReply FakeVkApi::response(const Json& value) { return json(Json{{"response", value}}.dump()); }

SiteReply FakeVkApi::error(int code, std::string message) {
    return json(Json{{"error", {{"error_code", code}, {"error_msg", std::move(message)}, {"request_params", Json::array()}}}}.dump());
}

SiteReply FakeVkApi::answer(const SiteRequest& request) {
    VkApiCall call;
    call.request = request;
    const std::string path = request.path();
    // "/lp" is matched as a prefix, so "/lp/second" is a long poll too. Other paths leave the
    // method empty, which default_reply answers with 404.
    if (path.rfind("/method/", 0) == 0) {
        call.method = path.substr(8);
    } else if (path.rfind("/lp", 0) == 0) {
        call.method = "a_check";
    } else if (path.rfind("/upload/", 0) == 0) {
        call.method = "upload." + path.substr(8);
    }
    std::unique_lock lk(mu_);
    // Recorded before a reply is chosen, so wait_for sees an a_check while it is still held.
    calls_.push_back(call);
    changed_.notify_all();
    const auto peer = call.field("peer_id");
    // Without a peer_id the first key is empty and skipped. A scripted reply returns from here,
    // past the holding, the length check and the event numbers.
    for (const std::string& key : {peer ? call.method + "#" + *peer : std::string(), call.method}) {
        if (auto it = scripts_.find(key); !key.empty() && it != scripts_.end() && !it->second.empty()) {
            SiteReply reply = std::move(it->second.front());
            it->second.pop_front();
            return reply;
        }
    }
    if (call.method == "a_check") return answer_check(call, lk);
    if (call.method == "messages.send") {
        // Counts UTF-16 units from UTF-8: continuation bytes count nothing, a lead byte from 0xF0
        // on counts two. "ок" is 4 bytes and 2 units; an emoji of 4 bytes is also 2, so 2048 of
        // them just fit.
        std::size_t units = 0;
        for (const char c : call.field("message").value_or(""))
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
        if (units > 4096) return error(914, "Message is too long");
    }
    return default_reply(call.method);
}

SiteReply FakeVkApi::default_reply(const std::string& method) {
    if (method == "groups.getLongPollServer") {
        // The number set by expire_key is handed out once. Otherwise answered_ts_ is used, so
        // events pushed before the first a_check (ts_ 2, answered_ts_ 1) are still ahead of the
        // client.
        const std::int64_t ts = server_ts_.value_or(answered_ts_);
        server_ts_.reset();
        return response(Json{{"key", "key-" + std::to_string(key_)}, {"server", long_poll_url()}, {"ts", std::to_string(ts)}});
    }
    if (method == "messages.send") return response(++message_ids_);
    if (method == "photos.getMessagesUploadServer") return response(Json{{"upload_url", upload_url("photo")}});
    if (method == "docs.getMessagesUploadServer") return response(Json{{"upload_url", upload_url("doc")}});
    if (method == "photos.saveMessagesPhoto") return response(Json::array({{{"owner_id", -42}, {"id", 7}}}));
    if (method == "docs.save") return response(Json::array({{{"owner_id", -42}, {"id", 8}}}));
    if (method == "upload.photo") return json(R"({"server":123,"photo":"[{\"p\":1}]","hash":"h1"})");
    if (method == "upload.doc") return json(R"({"file":"file-1"})");
    if (method.empty()) return json(R"({"error":{"error_code":3,"error_msg":"Unknown method passed"}})", 404);
    return response(1);
}

SiteReply FakeVkApi::answer_check(const VkApiCall& call, std::unique_lock<std::mutex>& lock) {
    const std::int64_t wait = std::atoll(call.field("wait").value_or("0").c_str());
    const std::int64_t from = std::atoll(call.field("ts").value_or("0").c_str());
    const std::string key = call.field("key").value_or("");
    auto expired = [&] { return std::find(expired_keys_.begin(), expired_keys_.end(), key) != expired_keys_.end(); };
    auto pending = [&] {
        return std::any_of(events_.begin(), events_.end(), [&](const auto& e) { return e.first >= from; });
    };
    // The wait gives up the mutex, so other calls are answered and tests can push events
    // meanwhile. `call` is the handler's own copy, not the element of calls_, which may move as
    // that vector grows.
    changed_.wait_for(lock, std::chrono::seconds(std::max<std::int64_t>(wait, 0)),
                      [&] { return stopping_ || expired() || pending(); });
    // Expiry wins over pending events, so an event logged in the gap reaches the new key and not
    // the old one.
    if (expired()) return json(R"({"failed":2})");
    Json updates = Json::array();
    for (const auto& [number, event] : events_)
        if (number >= from) updates.push_back(event);
    answered_ts_ = std::max(answered_ts_, ts_);
    return json(Json{{"ts", std::to_string(ts_)}, {"updates", std::move(updates)}}.dump());
}

std::vector<VkApiCall> FakeVkApi::calls() const {
    std::lock_guard lk(mu_);
    return calls_;
}

std::vector<VkApiCall> FakeVkApi::calls(std::string_view method) const {
    std::lock_guard lk(mu_);
    std::vector<VkApiCall> out;
    for (const auto& c : calls_)
        if (c.method == method) out.push_back(c);
    return out;
}

std::size_t FakeVkApi::count(std::string_view method) const {
    std::lock_guard lk(mu_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const VkApiCall& c) { return c.method == method; }));
}

// Counts calls since construction, not since this wait began, so it returns at once when enough
// were already recorded. It gives false on timeout.
bool FakeVkApi::wait_for(std::string_view method, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    return changed_.wait_for(lk, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const VkApiCall& c) {
                   return c.method == method;
               })) >= count;
    });
}

Json vk_message_event(std::int64_t peer, std::optional<std::int64_t> from, std::string text) {
    Json message = Json::object();
    message["peer_id"] = peer;
    if (from) message["from_id"] = *from;
    message["text"] = std::move(text);
    message["date"] = 1700000000;
    return Json{{"type", "message_new"}, {"object", Json{{"message", std::move(message)}}}, {"group_id", 42}};
}

Json vk_message_event_before_5_103(std::int64_t peer, std::optional<std::int64_t> from, std::string text) {
    Json message = vk_message_event(peer, from, std::move(text))["object"]["message"];
    message["id"] = 0;
    message["conversation_message_id"] = 1;
    message["fwd_messages"] = Json::array();
    message["attachments"] = Json::array();
    message["is_hidden"] = false;
    return Json{{"type", "message_new"}, {"object", std::move(message)}, {"group_id", 42}, {"event_id", "e1"}};
}

}  // namespace brenlow::vk::testing_support
