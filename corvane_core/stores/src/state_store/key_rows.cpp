/*
 * Turns a key listing into a JSON array of key, kind and size objects in row order; no rows give
 * [], not null.
 */
#include "corvane/state_store/state_backend.hpp"
#include "corvane/util/json.hpp"

namespace corvane {

Json state_key_rows_json(const std::vector<StateKeyInfo>& rows) {
    Json out = Json::array();
    for (const auto& row : rows) {
        Json o = Json::object();
        o["key"] = row.key;
        o["kind"] = std::string(state_kind_name(row.kind));
        o["size"] = row.size;
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace corvane
