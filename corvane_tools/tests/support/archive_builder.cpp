/*
 * Builds the archive's files as byte strings in memory, then writes each one whole. write_archive
 * runs index_terms over each document's text, gathers the counts into postings per term, and hands
 * them to terms_bin, with the records going to docs_bin and the totals to meta_json. Offsets in
 * the binary files come from the string sizes as the strings grow, so the order of the appends is
 * part of the format.
 */
#include "support/archive_builder.hpp"

#include <fstream>

#include "corvane/util/unicode.hpp"
#include "corvane_tools/archive/tokenizer.hpp"

namespace corvane::tools::testkit {
namespace {

// Lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::map<std::string, std::uint16_t> index_terms(const std::string& text) {
    std::map<std::string, std::uint16_t> terms;
    const auto tokens = archive::collect_tokens(util::unicode_lower(text));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        ++terms[tokens[i]];
        // Pairs overlap and the last token starts none: tokens a, b, c add a_b and b_c.
        if (i + 1 < tokens.size()) ++terms[tokens[i] + "_" + tokens[i + 1]];
        for (const auto& w : archive::char_windows(tokens[i])) ++terms[w];
    }
    return terms;
}

std::string terms_bin(const std::map<std::string, std::vector<RawPosting>>& terms, std::uint32_t version) {
    std::string table, postings;
    for (const auto& [term, list] : terms) {
        // The length takes one byte, so a term has to stay within 255 bytes.
        table += static_cast<char>(term.size());
        table += term;
        put32(table, static_cast<std::uint32_t>(list.size()));
        // Read before this term's postings are appended, so it is their start, counted from the
        // beginning of the postings block.
        put32(table, static_cast<std::uint32_t>(postings.size()));
        for (const auto& p : list) {
            put32(postings, p.doc_id);
            postings += static_cast<char>(p.tf & 0xFF);
            postings += static_cast<char>(p.tf >> 8);
        }
    }
    std::string out;
    put32(out, 0x56435241);
    put32(out, version);
    put32(out, static_cast<std::uint32_t>(terms.size()));
    // The header is four 32-bit numbers, 16 bytes. A single term "ab" with one posting makes a
    // table of 1 + 2 + 4 + 4 = 11 bytes, so the postings start at byte 27.
    put32(out, static_cast<std::uint32_t>(16 + table.size()));
    return out + table + postings;
}

std::string docs_bin(const std::vector<std::pair<std::uint32_t, std::string>>& records) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(records.size()));
    // A directory entry is 4 + 8 bytes, and offsets count from the start of the file to a record's
    // length field. With two records, the first of 10 bytes, they are 28 and 28 + 4 + 10 = 42.
    std::uint64_t offset = 4 + 12 * records.size();
    std::string bodies;
    for (const auto& [id, json] : records) {
        put32(out, id);
        put64(out, offset + bodies.size());
        put32(bodies, static_cast<std::uint32_t>(json.size()));
        bodies += json;
    }
    return out + bodies;
}

std::string doc_json(const CorpusDoc& doc) {
    Json j{{"id", doc.id},       {"url", doc.url},       {"title", doc.title}, {"chunk", doc.chunk},
           {"chunks", doc.chunks}, {"text", doc.text},
           {"token_count", doc.token_count.value_or(static_cast<std::uint32_t>(
                               archive::collect_tokens(util::unicode_lower(doc.text)).size()))}};
    if (doc.meta) j["meta"] = *doc.meta;
    return j.dump();
}

std::string meta_json(const CorpusOptions& options, std::uint32_t doc_count, double avg_doc_len) {
    Json j{{"source", options.source}, {"version", 1},      {"doc_count", doc_count},
           {"avg_doc_len", avg_doc_len}, {"chunk_size", 300}, {"chunk_overlap", 30},
           {"created", "2024-05-01T00:00:00Z"}};
    if (!options.abbreviations.empty()) j["abbreviations"] = options.abbreviations;
    return j.dump();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void write_archive(const std::filesystem::path& dir, const std::vector<CorpusDoc>& docs,
                   const CorpusOptions& options) {
    std::map<std::string, std::vector<RawPosting>> terms;
    std::vector<std::pair<std::uint32_t, std::string>> records;
    double total_tokens = 0;
    for (const auto& doc : docs) {
        for (const auto& [term, tf] : index_terms(doc.text)) terms[term].push_back({doc.id, tf});
        records.emplace_back(doc.id, doc_json(doc));
        // Counted from the text even when the document sets its own token_count, which changes its
        // record alone.
        total_tokens += static_cast<double>(archive::collect_tokens(util::unicode_lower(doc.text)).size());
    }
    // An empty corpus gives 0 instead of dividing by zero.
    const double avg = options.avg_doc_len.value_or(docs.empty() ? 0.0 : total_tokens / static_cast<double>(docs.size()));
    write_file(dir / "meta.json",
               meta_json(options, options.doc_count.value_or(static_cast<std::uint32_t>(docs.size())), avg));
    write_file(dir / "terms.bin", terms_bin(terms, options.terms_version));
    write_file(dir / "docs.bin", docs_bin(records));
}

}  // namespace corvane::tools::testkit
