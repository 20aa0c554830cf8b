// The archive tool's "search" and "search_grouped".
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "corvane_tools/archive/archive_search.hpp"
#include "corvane_tools/archive/archive_tool.hpp"

namespace corvane::tools::archive_tool {
namespace {

// Upper bound on the number of hits or groups requested from the index for one call, whatever
// limit the caller gives.
constexpr std::uint64_t kMaxFetch = 500;

std::string query_of(const Json& args) {
    if (!args.is_object()) return {};
    auto it = args.find("query");
    // "keyword" is looked at only when "query" is absent. A query that is present but not a string
    // gives an empty text, not the keyword.
    if (it == args.end()) it = args.find("keyword");
    if (it == args.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A negative or non-integer limit falls back to the configured default, while an explicit 0 is
// kept and yields no entries.
std::uint64_t limit_of(const Json& args, std::uint64_t fallback) {
    if (!args.is_object()) return fallback;
    auto it = args.find("limit");
    if (it == args.end()) return fallback;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return fallback;
}

// JSON has no form for infinity or NaN, so such a score is written as null.
Json score_json(float score) { return std::isfinite(score) ? Json(static_cast<double>(score)) : Json(nullptr); }

}  // namespace

ToolResult search(const ArchiveTool& tool, const Json& args, bool grouped) {
    const std::string query = query_of(args);
    const std::uint64_t limit = limit_of(args, tool.config.archive.default_limit);
    const std::uint64_t factor = grouped ? 5 : 3;
    // More hits are fetched than needed because repeated pages and filters use some up. Dividing
    // before multiplying keeps a huge limit from overflowing: a plain search with limit 10 fetches
    // 30, and from 167 on it fetches 500.
    const std::uint64_t fetch = limit > kMaxFetch / factor ? kMaxFetch : std::min(limit * factor, kMaxFetch);
    auto reader = index_or_error(tool.path);
    if (!reader) return reader.error();
    const archive::ArchiveReader& index = **reader;

    std::vector<Json> entries;
    if (!grouped) {
        std::set<std::string> pages;
        for (auto& hit : archive::search(index, query, fetch)) {
            if (entries.size() >= limit) break;
            // Keeps one entry per page, from its first hit. The url is recorded before the filters
            // run, so once a page is refused its later hits are skipped too.
            if (!pages.insert(hit.url).second) continue;
            auto doc = archive::read_doc(index, hit.doc_id);
            // Points into doc, which lives for this one pass of the loop; the entry takes its own
            // copy. A document that cannot be read counts as having no metadata.
            const Json* meta = doc && doc->meta ? &*doc->meta : nullptr;
            if (!apply_filters(tool.config.filters, meta, args)) continue;
            entries.push_back(Json{{"chunk", hit.chunk},
                                   {"chunks", hit.chunks},
                                   {"meta", meta ? *meta : Json(nullptr)},
                                   {"name", hit.title},
                                   {"score", score_json(hit.score)},
                                   {"snippet", hit.snippet},
                                   {"title", hit.title},
                                   {"url", hit.url}});
        }
    } else {
        for (auto& group : archive::search_grouped(index, query, fetch)) {
            if (entries.size() >= limit) break;
            // Groups bring no metadata with them, so the page's document is looked up, and only
            // when there are filters to apply. A group whose url finds no document is kept
            // unfiltered.
            if (!tool.config.filters.empty()) {
                auto first = archive::find_by_url(index, group.url);
                if (first) {
                    const Json* meta = first->meta ? &*first->meta : nullptr;
                    if (!apply_filters(tool.config.filters, meta, args)) continue;
                }
            }
            Json matched = Json::array();
            // The starting values are the extremes, so the first hit sets both ends. They span the
            // matched chunks, gaps included: hits in 2 and 7 of 9 give "chunks 2-7 of 9".
            std::uint32_t low = UINT32_MAX, high = 0;
            for (const auto& c : group.chunk_hits) {
                matched.push_back(Json{{"chunk", c.chunk}, {"score", score_json(c.score)}});
                low = std::min(low, c.chunk);
                high = std::max(high, c.chunk);
            }
            const std::string info =
                group.chunks <= 1 ? std::string("1 chunk") : fmt::format("chunks {}-{} of {}", low, high, group.chunks);
            entries.push_back(Json{{"chunk_info", info},
                                   {"matched_chunks", std::move(matched)},
                                   {"score", score_json(group.score)},
                                   {"snippet", group.best_snippet},
                                   {"title", group.title},
                                   {"total_chunks", group.chunks},
                                   {"url", group.url}});
        }
    }
    // Sorting comes after the limit, so it rearranges the entries already chosen and does not
    // decide which ones are chosen.
    if (tool.config.sort) sort_results(entries, *tool.config.sort);
    return ToolResult::ok(format_results(tool, args, query, std::move(entries)));
}

// Takes the entries by value and moves them into the list. "total" repeats the number of entries
// returned, not of all matches in the index, and one object serves as both result and context.
std::string format_results(const ArchiveTool& tool, const Json& args, const std::string& query,
                           std::vector<Json> results) {
    const std::size_t count = results.size();
    Json list = Json::array();
    for (auto& r : results) list.push_back(std::move(r));
    const Json result{{"count", count}, {"input", args},   {"keyword", query},
                      {"query", query}, {"results", list}, {"total", count}};
    return render_output(tool, result, result);
}

}  // namespace corvane::tools::archive_tool
