#pragma once
// A test-only archive builder: writes meta.json, terms.bin and docs.bin for
// a small corpus, with the terms the archive's tokenizer gives (tokens of
// the lower-cased text, word pairs joined by "_", five-character windows),
// and the raw pieces for hand-made broken archives.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane/util/json.hpp"

namespace corvane::tools::testkit {

struct CorpusDoc {
    std::uint32_t id = 0;
    std::string url;
    std::string title;
    std::uint32_t chunk = 0;
    std::uint32_t chunks = 1;
    std::string text;
    std::optional<Json> meta;
    std::optional<std::uint32_t> token_count;  // the token count of the text when absent
};

inline CorpusDoc corpus_doc(std::uint32_t id, std::string url, std::string title, std::string text,
                            std::uint32_t chunk = 0, std::uint32_t chunks = 1, std::optional<Json> meta = std::nullopt) {
    CorpusDoc d;
    d.id = id;
    d.url = std::move(url);
    d.title = std::move(title);
    d.text = std::move(text);
    d.chunk = chunk;
    d.chunks = chunks;
    d.meta = std::move(meta);
    return d;
}

struct CorpusOptions {
    std::string source = "test corpus";
    std::uint32_t terms_version = 1;
    std::optional<std::uint32_t> doc_count;  // the number of documents when absent
    std::optional<double> avg_doc_len;       // the mean token count when absent
    std::map<std::string, std::string> abbreviations;
};

struct RawPosting {
    std::uint32_t doc_id = 0;
    std::uint16_t tf = 0;
};

// The index terms of one text with their counts.
std::map<std::string, std::uint16_t> index_terms(const std::string& text);

// terms.bin for these terms (sorted by bytes), postings laid out in term order.
std::string terms_bin(const std::map<std::string, std::vector<RawPosting>>& terms, std::uint32_t version = 1);
// docs.bin: the directory in the given order, then the records.
std::string docs_bin(const std::vector<std::pair<std::uint32_t, std::string>>& records);
// A record's JSON text.
std::string doc_json(const CorpusDoc& doc);
std::string meta_json(const CorpusOptions& options, std::uint32_t doc_count, double avg_doc_len);

// Writes the three files into `dir` (created when missing).
void write_archive(const std::filesystem::path& dir, const std::vector<CorpusDoc>& docs,
                   const CorpusOptions& options = {});
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace corvane::tools::testkit
