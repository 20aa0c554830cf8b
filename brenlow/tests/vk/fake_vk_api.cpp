#include "vk/fake_vk_api.hpp"

#include <algorithm>
#include <cstdlib>

#include "corvane/route/codec.hpp"

namespace brenlow::vk::testing_support {
namespace {

using corvane::Json;
using corvane::testkit::SiteReply;
using corvane::testkit::SiteRequest;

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

FakeVkApi::~FakeVkApi() { stop_holding(); }

void FakeVkApi::stop_holding() {
    std::lock_guard lk(mu_);
    stopping_ = true;
    changed_.notify_all();
}

void FakeVkApi::script(const std::string& method, std::vector<SiteReply> replies) {
    std::lock_guard lk(mu_);
    auto& queue = scripts_[method];
    for (auto& r : replies) queue.push_back(std::move(r));
}

void FakeVkApi::push_events(const std::vector<Json>& events) {
    std::lock_guard lk(mu_);
    for (const auto& e : events) events_.push_back(e);
    changed_.notify_all();
}

SiteReply FakeVkApi::json(std::string body, int status) {
    return SiteReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

SiteReply FakeVkApi::response(const Json& value) { return json(Json{{"response", value}}.dump()); }

SiteReply FakeVkApi::answer(const SiteRequest& request) {
    VkApiCall call;
    call.request = request;
    const std::string path = request.path();
    if (path.rfind("/method/", 0) == 0) {
        call.method = path.substr(8);
    } else if (path.rfind("/lp", 0) == 0) {
        call.method = "a_check";
    } else if (path.rfind("/upload/", 0) == 0) {
        call.method = "upload." + path.substr(8);
    }
    std::unique_lock lk(mu_);
    calls_.push_back(call);
    changed_.notify_all();
    if (auto it = scripts_.find(call.method); it != scripts_.end() && !it->second.empty()) {
        SiteReply reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
    }
    if (call.method == "a_check") return answer_check(call, lk);
    return default_reply(call.method);
}

SiteReply FakeVkApi::default_reply(const std::string& method) {
    if (method == "groups.getLongPollServer")
        return response(Json{{"key", "key-1"}, {"server", long_poll_url()}, {"ts", std::to_string(ts_)}});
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
    changed_.wait_for(lock, std::chrono::seconds(std::max<std::int64_t>(wait, 0)),
                      [&] { return stopping_ || !events_.empty(); });
    Json updates = Json::array();
    for (auto& e : events_) updates.push_back(std::move(e));
    events_.clear();
    if (!updates.empty()) ++ts_;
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

}  // namespace brenlow::vk::testing_support
