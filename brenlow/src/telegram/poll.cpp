// getUpdates: the request and the classification of its reply.
#include "brenlow/telegram/poll.hpp"

#include <string>
#include <utility>

#include "corvane/log/log.hpp"
#include "telegram/log_target.hpp"

namespace brenlow::telegram {
namespace {

// Seconds before the next poll when the reply names no wait of its own: a network failure, an
// unreadable body or an unlisted error code.
constexpr std::uint64_t kDefaultWait = 2;
constexpr std::uint64_t kConflictWait = 10;

}  // namespace

// Sorts a reply in a fixed order: unreadable, ok, fatal code, conflict, then the rest as a retry.
// The caller ends its loop on PollFatal and goes round again on the other outcomes.
PollOutcome classify_updates_reply(std::string_view body) {
    auto reply = read_updates_reply(body);
    if (!reply) {
        corvane::log::warn(kTarget, "getUpdates bad response body", {{"error", reply.error()}});
        return PollRetry{kDefaultWait};
    }
    // An ok reply without a result counts as an empty batch, not as a failure.
    if (reply->ok) return PollUpdates{reply->result ? std::move(*reply->result) : std::vector<Update>{}};
    const auto code = reply->error_code;
    // An absent code equals neither number, so `*code` has a value inside the branch.
    if (code == 401 || code == 404) {
        std::vector<corvane::log::Field> fields{{"code", *code}};
        if (reply->description) fields.emplace_back("desc", *reply->description);
        corvane::log::error(kTarget, "getUpdates fatal error (bad token?)", std::move(fields));
        return PollFatal{};
    }
    if (code == 409) {
        corvane::log::warn(kTarget, "getUpdates conflict — another poller is running");
        return PollRetry{kConflictWait};
    }
    // A retry_after of 0 is raised to 1, so the loop does not ask again at once.
    if (reply->parameters && reply->parameters->retry_after)
        return PollRetry{std::max<std::uint64_t>(*reply->parameters->retry_after, 1)};
    return PollRetry{kDefaultWait};
}

boost::asio::awaitable<PollOutcome> poll_updates(const TelegramBot& bot, std::int64_t offset) {
    corvane::http::Request request;
    request.method = "GET";
    // A long poll: the API may hold the request for 50 seconds while nothing arrives, so
    // get_updates_timeout has to be longer than that, or quiet periods would end as network
    // errors.
    request.url = bot.method_url("getUpdates") + "?offset=" + std::to_string(offset) +
                  "&timeout=50&allowed_updates=%5B%22message%22%2C%22callback_query%22%5D";
    request.timeout = bot.settings.get_updates_timeout;
    auto response = co_await bot.client.send(std::move(request));
    if (!response) {
        // The URL carries the bot token and an error text may quote it, hence the redaction before
        // logging.
        corvane::log::warn(kTarget, "getUpdates network error", {{"error", bot.redact(response.error())}});
        co_return PollRetry{kDefaultWait};
    }
    const std::string body = co_await response->read_all();
    co_return classify_updates_reply(body);
}

}  // namespace brenlow::telegram
