#pragma once
// A VK API on 127.0.0.1 for tests, on the shared scripted site: the method
// endpoint under "/method/<name>" (form bodies kept in order), a Bots Long
// Poll server under "/lp" and two upload addresses under "/upload/photo" and
// "/upload/doc". Every address it hands out (the long-poll server, the upload
// addresses) points back at itself. Each endpoint answers the replies
// scripted for it first, in order (those scripted for the call's peer before
// the others), then its default; messages.send refuses a text longer than
// 4096 characters (error 914 "Message is too long") as VK does.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/util/json.hpp"
#include "support/fake_bot_api.hpp"
#include "support/fixture_site.hpp"

namespace brenlow::vk::testing_support {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct VkApiCall {
    corvane::testkit::SiteRequest request;
    // The method name, "a_check" for the long poll, "upload.photo" or "upload.doc".
    std::string method;

    // The form fields of a method call (its body), or the query of an a_check, in order, decoded.
    Pairs fields() const;
    // The first field of that name, or nothing.
    std::optional<std::string> field(std::string_view name) const;
    // The parts of a multipart upload, in order.
    std::vector<corvane::testkit::BotApiPart> parts() const;
};

class FakeVkApi {
public:
    FakeVkApi();
    ~FakeVkApi();
    FakeVkApi(const FakeVkApi&) = delete;
    FakeVkApi& operator=(const FakeVkApi&) = delete;

    // The method endpoint ("http://127.0.0.1:<port>/method"), for CORVANE_VK_API_URL.
    std::string api_url() const { return site_.url("/method"); }
    std::string long_poll_url() const { return site_.url("/lp"); }
    std::string upload_url(std::string_view kind) const { return site_.url("/upload/" + std::string(kind)); }

    // The replies of the next calls of `method` ("a_check", "upload.photo", ... as well), in turn;
    // with a peer, only for the calls that name it (`peer_id`).
    void script(const std::string& method, std::vector<corvane::testkit::SiteReply> replies,
                std::optional<std::int64_t> peer = {});
    // New-message events for the long poll, under one event number: an
    // a_check answers every event from its `ts` on (the server keeps them,
    // as VK does) with the next number; one without such events waits for
    // them for up to its `wait` seconds. groups.getLongPollServer hands out
    // the number after the events answered so far, so that events pushed
    // before the bot connects reach it.
    void push_events(const std::vector<corvane::Json>& events);
    // The current key expires: an a_check with it is answered {"failed":2}
    // (a held one at once) and groups.getLongPollServer hands out the next
    // key ("key-2", ...) with the current event number. `in_gap` is logged
    // at the same moment, so that it lies between the expired key's last
    // reply and the new key's first request.
    void expire_key(const std::vector<corvane::Json>& in_gap = {});

    static corvane::testkit::SiteReply json(std::string body, int status = 200);
    static corvane::testkit::SiteReply response(const corvane::Json& value);
    // {"error":{"error_code":<code>,"error_msg":<message>}}, as VK refuses a call.
    static corvane::testkit::SiteReply error(int code, std::string message);

    std::vector<VkApiCall> calls() const;
    std::vector<VkApiCall> calls(std::string_view method) const;
    std::size_t count(std::string_view method) const;
    bool wait_for(std::string_view method, std::size_t count,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Makes every held a_check answer now (without events) and later ones at once.
    void stop_holding();

private:
    corvane::testkit::SiteReply answer(const corvane::testkit::SiteRequest& request);
    corvane::testkit::SiteReply answer_check(const VkApiCall& call, std::unique_lock<std::mutex>& lock);
    corvane::testkit::SiteReply default_reply(const std::string& method);

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::int64_t ts_ = 1;  // the number the next events get
    std::int64_t message_ids_ = 0;
    std::int64_t answered_ts_ = 1;  // the number after the events answered so far
    std::optional<std::int64_t> server_ts_;  // the number the next server hands out, when set
    int key_ = 1;
    std::vector<std::string> expired_keys_;
    std::vector<std::pair<std::int64_t, corvane::Json>> events_;  // (number, event)
    std::map<std::string, std::deque<corvane::testkit::SiteReply>, std::less<>> scripts_;
    std::vector<VkApiCall> calls_;
    corvane::testkit::FixtureSite site_;  // last: stopped first, while the state above still exists
};

// A "message_new" event of a conversation, from a sender (none: no from_id).
corvane::Json vk_message_event(std::int64_t peer, std::optional<std::int64_t> from, std::string text);
// The same event as a community whose Long Poll names an API version before
// 5.103 gets it: the message's fields directly under "object".
corvane::Json vk_message_event_before_5_103(std::int64_t peer, std::optional<std::int64_t> from, std::string text);

}  // namespace brenlow::vk::testing_support
