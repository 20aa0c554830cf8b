#pragma once
// A VK API on 127.0.0.1 for tests, on the shared scripted site: the method
// endpoint under "/method/<name>" (form bodies kept in order), a Bots Long
// Poll server under "/lp" and two upload addresses under "/upload/photo" and
// "/upload/doc". Every address it hands out (the long-poll server, the upload
// addresses) points back at itself. Each endpoint answers the replies
// scripted for it first, in order, then its default.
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

    // The replies of the next calls of `method` ("a_check", "upload.photo", ... as well), in turn.
    void script(const std::string& method, std::vector<corvane::testkit::SiteReply> replies);
    // New-message events for the long poll, all answered by one a_check reply
    // (with the next event number); an a_check without events waits for them
    // for up to its `wait` seconds.
    void push_events(const std::vector<corvane::Json>& events);

    static corvane::testkit::SiteReply json(std::string body, int status = 200);
    static corvane::testkit::SiteReply response(const corvane::Json& value);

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
    std::int64_t ts_ = 1;
    std::int64_t message_ids_ = 0;
    std::deque<corvane::Json> events_;
    std::map<std::string, std::deque<corvane::testkit::SiteReply>, std::less<>> scripts_;
    std::vector<VkApiCall> calls_;
    corvane::testkit::FixtureSite site_;  // last: stopped first, while the state above still exists
};

// A "message_new" event of a conversation, from a sender (none: no from_id).
corvane::Json vk_message_event(std::int64_t peer, std::optional<std::int64_t> from, std::string text);

}  // namespace brenlow::vk::testing_support
