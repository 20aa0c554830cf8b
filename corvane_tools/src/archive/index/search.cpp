/*
 * Ranks an archive's records for a text query and turns the best into hits with snippets. The
 * query becomes words, word pairs and character windows, widened by the archive's abbreviations;
 * the postings of each term add to a score per document id, and a matching title then raises that
 * score. Records are read from disk only after the ranking has been cut to the limit, because
 * scoring needs just the summaries held by the reader. The grouped search runs the same ranking
 * over a larger number of hits and gathers them by url.
 */
#include "corvane_tools/archive/archive_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane_tools/archive/tokenizer.hpp"

namespace corvane::tools::archive {
namespace {

constexpr float kTitleBoost = 1.8f;

float ngram_weight(std::string_view term) {
    const auto underscores = std::count(term.begin(), term.end(), '_');
    return underscores == 0 ? 1.0f : underscores == 1 ? 1.3f : 1.6f;
}

// The first five characters (all of them when there are fewer), and whether there are at least five.
std::pair<std::string_view, bool> first_five(std::string_view text) {
    // Counts decoded characters, not bytes, so the cut never splits a multi-byte letter; five
    // Cyrillic letters take ten bytes.
    std::size_t i = 0, chars = 0;
    while (i < text.size() && chars < 5) {
        char32_t c = 0;
        i += util::decode_utf8_at(text, i, c);
        ++chars;
    }
    return {text.substr(0, i), chars == 5};
}

// A title word matches when either word contains the other, or when both have at least five
// characters and the first five agree. "installing" and "installed" match by "insta", though
// neither contains the other.
bool title_matches(const std::vector<std::string>& title_tokens, const std::vector<std::string_view>& plain) {
    for (std::string_view p : plain) {
        const auto [p5, p_long] = first_five(p);
        for (const std::string& w : title_tokens) {
            if (w.find(p) != std::string::npos || p.find(w) != std::string_view::npos) return true;
            if (p_long) {
                const auto [w5, w_long] = first_five(w);
                if (w_long && w5 == p5) return true;
            }
        }
    }
    return false;
}

std::vector<std::string> sorted_title_tokens(const std::string& title) {
    auto tokens = collect_tokens(util::unicode_lower(title));
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

// The record of a document that cannot be read.
ArchiveDoc empty_record(const ArchiveReader& reader) {
    ArchiveDoc doc;
    doc.chunks = 1;
    const float avg = reader.avg_doc_len;
    // Converting a float beyond the target's range is undefined, hence the test. The literal
    // rounds to 4294967296 as a float, and the next lower float still fits in 32 bits.
    doc.token_count = avg >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(avg);
    return doc;
}

}  // namespace

std::vector<std::string> expand_terms(const std::vector<std::string>& terms,
                                      const std::map<std::string, std::string>& abbreviations) {
    std::vector<std::string> expanded = terms;
    // Walks the original terms, not the growing list, so words gained from an expansion are not
    // expanded in turn. An exact key adds its words as they are. The scan after it takes the first
    // key, in map order, that contains the term or is contained in it, adds the words not yet
    // listed, and stops.
    for (const std::string& t : terms) {
        if (auto exact = abbreviations.find(t); exact != abbreviations.end())
            for (auto& w : util::split_unicode_space(exact->second)) expanded.push_back(std::move(w));
        for (const auto& [key, expansion] : abbreviations) {
            if (t.find(key) == std::string::npos && key.find(t) == std::string::npos) continue;
            for (auto& w : util::split_unicode_space(expansion))
                if (std::find(expanded.begin(), expanded.end(), w) == expanded.end()) expanded.push_back(std::move(w));
            break;
        }
    }
    return expanded;
}

std::string snippet(std::string_view text, const std::vector<std::string>& query_tokens) {
    constexpr std::size_t kWidth = 300, kStep = 100, kLead = 150;
    // Turns character positions into byte offsets, so that windows are measured in characters and
    // cut at their borders. The extra end entry added below lets a slice run up to the last
    // character.
    std::vector<std::size_t> at;  // byte offset of each character, and the end
    for (std::size_t i = 0; i < text.size();) {
        at.push_back(i);
        char32_t c = 0;
        i += util::decode_utf8_at(text, i, c);
    }
    const std::size_t n = at.size();
    if (n <= kWidth) return std::string(text);
    at.push_back(text.size());
    auto chars = [&](std::size_t from, std::size_t to) { return text.substr(at[from], at[to] - at[from]); };

    std::size_t best_start = 0, best_count = 0;
    // Counts how many of the tokens occur in each window, not how often, and a tie keeps the
    // earlier window. With 450 characters the windows start at 0 and 100; the last 50 characters
    // lie in neither.
    for (std::size_t k = 0; k + kWidth < n; k += kStep) {
        const std::string window = util::unicode_lower(chars(k, k + kWidth));
        std::size_t count = 0;
        for (const auto& token : query_tokens)
            if (window.find(token) != std::string::npos) ++count;
        if (count > best_count) {
            best_count = count;
            best_start = k;
        }
    }
    std::size_t start = best_start;
    // Reached when no window holds a token, for instance because it stands in the tail. The first
    // token found anywhere sets the start 150 characters before it: at character 420 of 450 the
    // snippet runs from 270 to 450, with an ellipsis in front and none behind.
    if (best_count == 0) {
        start = 0;
        const std::string lowered = util::unicode_lower(text);
        for (const auto& token : query_tokens) {
            const auto pos = lowered.find(token);
            if (pos == std::string::npos) continue;
            const std::size_t p = util::utf8_length(std::string_view(lowered).substr(0, pos));
            start = p < kLead ? 0 : p - kLead;
            break;
        }
    }
    const std::size_t end = std::min(start + kWidth, n);
    std::string out;
    if (start > 0) out += "…";
    // The start may come from a position in the lowercased text, whose character count can differ
    // from the original's, so it is clamped to keep the index within the offsets.
    out += chars(std::min(start, n), end);
    if (start + kWidth < n) out += "…";
    return out;
}

std::vector<ArchiveHit> search(const ArchiveReader& reader, std::string_view query, std::size_t limit) {
    if (limit == 0) return {};
    const std::vector<std::string> terms = query_terms(query, 2);
    if (terms.empty()) return {};
    const std::vector<std::string> expanded = expand_terms(terms, reader.abbreviations);

    const float avg = reader.avg_doc_len;
    // Gives an unreadable document the length that empty_record() reports for it, so it is scored
    // near the average length.
    const float empty_len = static_cast<float>(empty_record(reader).token_count);
    const auto n_docs = static_cast<std::int64_t>(reader.doc_count);
    std::unordered_map<std::uint32_t, float> scores;
    for (const std::string& entry : expanded) {
        auto postings = reader.postings(entry);
        if (!postings) continue;
        const auto df = static_cast<std::int64_t>(postings->size());
        // Rare terms count for more: with 1000 documents and a frequency of 9 this is ln(992 / 10)
        // + 1, about 5.6. A term in all 1000 gives about -5.9 and is dropped below. The counts are
        // signed so that a frequency above the collection's size goes negative and does not wrap.
        const float idf =
            std::log(static_cast<float>(n_docs + 1 - df) / static_cast<float>(df + 1)) + 1.0f;
        // Also drops the NaN of a frequency above the collection's size.
        if (!(idf > 0.0f)) continue;
        const float weight = ngram_weight(entry);
        for (const Posting& p : *postings) {
            const DocSummary* s = reader.summary(p.doc_id);
            const float dl = s && s->readable ? static_cast<float>(s->token_count) : empty_len;
            const float tf = static_cast<float>(p.tf);
            // BM25 with k1 = 1.5 and b = 0.75, done in single float steps whose order affects
            // rounding. For a document of average length and tf = 2 the divisor is 1.5 + 2 = 3.5,
            // so the term adds 5 / 3.5, about 1.43, times idf and weight.
            float a = tf * 2.5f;
            a = a * idf;
            float d = dl / avg;
            d = d * 0.75f;
            d = d + 0.25f;
            d = d * 1.5f;
            d = d + tf;
            scores[p.doc_id] += a / d * weight;
        }
    }
    if (scores.empty()) return {};

    // Whole words alone are compared with titles; pairs and "§" windows are left out. The views
    // point into `expanded`, which must not change while they are in use.
    std::vector<std::string_view> plain;
    for (const std::string& e : expanded)
        if (e.find('_') == std::string::npos && e.rfind("§", 0) != 0) plain.push_back(e);
    if (!plain.empty()) {
        // Many records can share a title, so the answer is kept by title index and each title is
        // tokenized once.
        std::unordered_map<std::uint32_t, bool> by_title;  // title index -> boosted
        std::optional<bool> empty_title;
        for (auto& [id, score] : scores) {
            const DocSummary* s = reader.summary(id);
            bool boosted = false;
            if (s && s->readable) {
                auto [it, added] = by_title.try_emplace(s->title, false);
                if (added) it->second = title_matches(sorted_title_tokens(reader.titles()[s->title]), plain);
                boosted = it->second;
            } else {
                if (!empty_title) empty_title = title_matches({}, plain);
                boosted = *empty_title;
            }
            if (boosted) score *= kTitleBoost;
        }
    }

    std::vector<std::pair<std::uint32_t, float>> ranked(scores.begin(), scores.end());
    // Ids break ties because the order of an unordered map is not fixed; without them equal scores
    // could be ranked differently.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    if (ranked.size() > limit) ranked.resize(limit);

    std::vector<std::string> query_tokens = collect_tokens(util::unicode_lower(query));
    std::sort(query_tokens.begin(), query_tokens.end());
    query_tokens.erase(std::unique(query_tokens.begin(), query_tokens.end()), query_tokens.end());

    std::vector<ArchiveHit> hits;
    hits.reserve(ranked.size());
    for (const auto& [id, score] : ranked) {
        // A record that cannot be read keeps its rank as a hit with the empty record's values; its
        // id comes from the ranking, not from the record.
        auto read = read_doc(reader, id);
        ArchiveDoc doc = read ? std::move(*read) : empty_record(reader);
        ArchiveHit hit;
        hit.snippet = snippet(doc.text, query_tokens);
        hit.url = std::move(doc.url);
        hit.title = std::move(doc.title);
        hit.doc_id = id;
        hit.chunk = doc.chunk;
        hit.chunks = doc.chunks;
        hit.score = score;
        hits.push_back(std::move(hit));
    }
    return hits;
}

std::vector<ArchiveHitGroup> search_grouped(const ArchiveReader& reader, std::string_view query, std::size_t limit) {
    // Fetches three hits per wanted group, at most 100, as several may fall on one page. A limit
    // of 33 gives 99 and 34 gives 100; testing the limit first keeps 3 * limit from overflowing.
    const std::size_t fetch = limit > 33 ? 100 : std::min<std::size_t>(3 * limit, 100);
    std::vector<ArchiveHit> hits = search(reader, query, fetch);
    std::vector<ArchiveHitGroup> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    for (ArchiveHit& hit : hits) {
        // The value stored is the index the new group is about to get. An index stays valid when
        // the vector grows, where a pointer would not.
        auto [it, added] = group_of.try_emplace(hit.url, groups.size());
        if (added) {
            ArchiveHitGroup g;
            g.url = hit.url;
            g.title = hit.title;
            g.chunks = hit.chunks;
            g.score = hit.score;
            groups.push_back(std::move(g));
        }
        ArchiveHitGroup& g = groups[it->second];
        if (hit.score > g.score) g.score = hit.score;
        g.chunk_hits.push_back({std::move(hit.snippet), hit.chunk, hit.score});
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    if (groups.size() > limit) groups.resize(limit);
    for (ArchiveHitGroup& g : groups) {
        std::stable_sort(g.chunk_hits.begin(), g.chunk_hits.end(),
                         [](const auto& a, const auto& b) { return a.score > b.score; });
        if (!g.chunk_hits.empty()) g.best_snippet = g.chunk_hits.front().snippet;
    }
    return groups;
}

}  // namespace corvane::tools::archive
