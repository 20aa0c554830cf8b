#pragma once
// The registry of user identities: each identity (where it comes from and
// the id the channel gives it) belongs to a group named by a canonical user
// id, so that one person can be followed across channels. The kernel holds
// one in its user-registry slot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/origin.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane {

using config::Origin;

// "web", "telegram", "email", "vk", "webhook", "cron", "unknown".
std::string_view origin_text(Origin origin);
// A stored text back as an origin; any other text is Unknown.
Origin origin_from_text(std::string_view text);

struct UserIdentity {
    Origin origin = Origin::Unknown;
    std::string external_id;
    std::string canonical_id;
    std::optional<std::string> created_at;

    friend bool operator==(const UserIdentity&, const UserIdentity&) = default;
};

}  // namespace corvane

namespace corvane::config {

template <>
struct Describe<UserIdentity> {
    using T = UserIdentity;
    static constexpr std::string_view name = "UserIdentity";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(canonical_id), CORVANE_FIELD(created_at), CORVANE_FIELD(external_id), CORVANE_FIELD(origin),
    };
};

}  // namespace corvane::config

namespace corvane {

// {"canonical_id":..,"created_at":..,"external_id":..,"origin":..}: keys in
// ascending order, created_at null when absent.
inline Json to_json(const UserIdentity& identity) { return config::to_json(identity); }

// Every operation is synchronous and blocks on the database: callers on the
// asynchronous runtime run it on the blocking pool.
class UserRegistry {
public:
    virtual ~UserRegistry() = default;
    // The canonical id of the identity, creating the identity (as its own
    // canonical id) when it is new. An id that is blank is refused.
    virtual Result<std::string> resolve(Origin origin, const std::string& external_id) = 0;
    // The canonical id when the registry knows it without asking its store;
    // nothing otherwise (then `resolve`, off the I/O threads).
    virtual std::optional<std::string> known(Origin, const std::string&) { return std::nullopt; }
    // Moves the merged id's whole group into the survivor's group; the rows changed.
    virtual Result<std::uint64_t> merge_users(const std::string& survivor, const std::string& merged) = 0;
    // The canonical id of the identity whose external id this is (under any
    // origin), or the id itself; records nothing.
    virtual Result<std::string> canonical_id(const std::string& id) { return id; }
    // Makes every identity of the id's group its own canonical id again; the rows changed.
    virtual Result<std::uint64_t> unlink_user(const std::string& id) = 0;
    // Every identity, by canonical id and then origin text.
    virtual Result<std::vector<UserIdentity>> list_identities() = 0;
    // True when some identity has the id as its external id (under any
    // origin) or as its canonical id.
    virtual Result<bool> identity_exists(const std::string& id) = 0;
};

}  // namespace corvane
