#pragma once
// What a loaded web-fetch tool file keeps for all its calls: the checked
// `fetch` section (profile merged), its template environment, its HTTP
// client, its response cache and its OAuth2 token slot. A reload builds a
// new one, so nothing of it outlives the tool.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corvane/http/client.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/http/send.hpp"
#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/response_cache.hpp"

namespace corvane::tools::pagedrift {

// The OAuth2 token of one loaded tool. Locked for one read or one update,
// never across a request.
class CachedToken {
public:
    struct Entry {
        std::string access_token;
        std::optional<std::string> refresh_token;
        std::optional<platform::MonoInstant> expiry;  // none: never reused
    };

    std::optional<Entry> get() const {
        std::lock_guard lock(mu_);
        return entry_;
    }
    void set(Entry entry) {
        std::lock_guard lock(mu_);
        entry_ = std::move(entry);
    }
    void clear() {
        std::lock_guard lock(mu_);
        entry_.reset();
    }

private:
    mutable std::mutex mu_;
    std::optional<Entry> entry_;
};

struct PreparedFetch {
    FetchConfig config;
    Environment env;
    corvane::http::Client client;
    std::shared_ptr<ResponseCache> cache;
    std::shared_ptr<CachedToken> token;
    // Who chose the host (arguments_choose_host): the call's arguments, and
    // every request of a call is checked, redirects and later pages
    // included; or the operator, and only the hops after the first are.
    http::Aim aim = http::Aim::operators;
};

// Checks the section and builds what the tool's calls share.
Result<PreparedFetch, std::string> build_fetch(FetchConfig config);

// The OAuth2 access token: the stored one while it is valid, else a new one
// from the token endpoint (client-credentials or refresh-token grant).
boost::asio::awaitable<Result<std::string, std::string>> oauth2_token(const PreparedFetch& fetch);

}  // namespace corvane::tools::pagedrift
