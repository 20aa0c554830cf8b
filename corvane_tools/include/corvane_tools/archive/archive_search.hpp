#pragma once
// Ranked full-text search over an opened archive: BM25 (k1 1.5, b 0.75) in
// single precision over the query's terms and its abbreviation expansions,
// extra weight for word n-grams, a title boost, and a snippet of about 300
// characters around the matches. Reads the archive only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_tools/archive/archive_index.hpp"

namespace corvane::tools::archive {

struct ArchiveHit {
    std::string url;
    std::string title;
    std::string snippet;
    std::uint32_t doc_id = 0;
    std::uint32_t chunk = 0;
    std::uint32_t chunks = 0;
    float score = 0;
};

struct ArchiveChunkHit {
    std::string snippet;
    std::uint32_t chunk = 0;
    float score = 0;
};

struct ArchiveHitGroup {
    std::string url;
    std::string title;
    std::vector<ArchiveChunkHit> chunk_hits;  // best first
    std::string best_snippet;
    float score = 0;
    std::uint32_t chunks = 0;
};

// The query's terms followed by the words its abbreviations expand to.
std::vector<std::string> expand_terms(const std::vector<std::string>& terms,
                                      const std::map<std::string, std::string>& abbreviations);

// The snippet of a document text for the query's sorted, distinct tokens.
std::string snippet(std::string_view text, const std::vector<std::string>& query_tokens);

// Best first, at most `limit`; equal scores by ascending record id.
std::vector<ArchiveHit> search(const ArchiveReader& reader, std::string_view query, std::size_t limit);

// The hits of min(3 * limit, 100) grouped by url; best first, at most `limit` groups.
std::vector<ArchiveHitGroup> search_grouped(const ArchiveReader& reader, std::string_view query, std::size_t limit);

}  // namespace corvane::tools::archive
