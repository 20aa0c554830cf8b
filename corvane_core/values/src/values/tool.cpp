/*
 * Decides which callers may use a tool, which results trigger a warning, and keeps recent results
 * by session. The history methods each hold mu_ while they touch by_session_, and query returns
 * copies that outlive the lock.
 */
#include "corvane/values/tool.hpp"

#include <algorithm>

#include "corvane/util/text.hpp"

namespace corvane {

bool ToolAccessPolicy::admits(const std::string& caller) const {
    if (std::holds_alternative<Open>(rule)) return true;
    if (auto* a = std::get_if<AllowList>(&rule))
        return std::find(a->callers.begin(), a->callers.end(), caller) != a->callers.end();
    // The remaining alternative is a deny list, where an unlisted caller is admitted; an empty
    // list admits everyone.
    const auto& d = std::get<DenyList>(rule);
    return std::find(d.callers.begin(), d.callers.end(), caller) == d.callers.end();
}

// The conditions are alternatives: one match is enough.
bool warning_rule_matches(const WarningRule& rule, const ToolResult& result) {
    if (rule.empty_content && util::is_blank(result.content)) return true;
    if (rule.failed && !result.success) return true;
    if (!rule.contains) return false;
    // Both sides are lowered, so "Error" matches "ERROR: disk". An empty contains text matches
    // every result.
    return util::to_lower(result.content).find(util::to_lower(*rule.contains)) != std::string::npos;
}

// A name missing from the registry is refused.
bool tool_access_allows(const ToolRegistry& registry, const std::string& name, const std::string& caller) {
    auto it = registry.find(name);
    return it != registry.end() && it->second.access.admits(caller);
}

void ToolResultHistory::record(const std::string& session_id, std::string tool_name, ToolResult result) {
    std::lock_guard lk(mu_);
    // Creates the session's ring on first use; beyond kPerSession the oldest records go first.
    auto& ring = by_session_[session_id];
    ring.push_back(ToolCallRecord{std::move(tool_name), std::move(result)});
    while (ring.size() > kPerSession) ring.pop_front();
}

std::vector<ToolCallRecord> ToolResultHistory::query(const std::string& session_id, const std::string& tool_name,
                                                     std::size_t limit) const {
    std::lock_guard lk(mu_);
    std::vector<ToolCallRecord> out;
    auto it = by_session_.find(session_id);
    if (it == by_session_.end()) return out;
    // Walks from newest to oldest; limit counts matching records, not those skipped.
    for (auto r = it->second.rbegin(); r != it->second.rend() && out.size() < limit; ++r)
        if (r->tool_name == tool_name) out.push_back(*r);
    return out;
}

void ToolResultHistory::remove_session(const std::string& session_id) {
    std::lock_guard lk(mu_);
    by_session_.erase(session_id);
}

bool ToolResultHistory::has_session(const std::string& session_id) const {
    std::lock_guard lk(mu_);
    return by_session_.contains(session_id);
}

}  // namespace corvane
