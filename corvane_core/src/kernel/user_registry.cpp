/*
 * Maps a user's origin to and from text and renders an identity as JSON, using the same origin
 * text.
 */
#include "corvane/kernel/user_registry.hpp"

#include "corvane/config/describe.hpp"

namespace corvane {

std::string_view origin_text(Origin origin) { return config::to_text(origin); }

// Unrecognised text becomes Origin::Unknown, so callers get no error to handle.
Origin origin_from_text(std::string_view text) {
    return config::from_text<Origin>(text).value_or(Origin::Unknown);
}

Json to_json(const UserIdentity& identity) {
    Json out = Json::object();
    out["canonical_id"] = identity.canonical_id;
    out["created_at"] = corvane::json_or_null(identity.created_at);
    out["external_id"] = identity.external_id;
    out["origin"] = std::string(origin_text(identity.origin));
    return out;
}

}  // namespace corvane
