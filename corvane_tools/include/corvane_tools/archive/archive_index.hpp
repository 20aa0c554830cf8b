#pragma once
// A document archive on disk, opened for reading: its statistics
// (meta.json), its term table and postings (terms.bin) and its records
// (docs.bin). The archive's builder is an outside program; this side only
// reads. An opened reader never changes and may be shared by any number of
// threads; records are read from disk on each access.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/platform/random_access_file.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::archive {

inline constexpr std::string_view kLogTarget = "corvane_tools::archive";
inline constexpr std::uint32_t kTermsMagic = 0x56435241;  // "ARCV"

// meta.json.
struct ArchiveMeta {
    std::string source;
    std::uint32_t version = 0;
    std::uint32_t doc_count = 0;
    float avg_doc_len = 0;
    std::uint64_t chunk_size = 0;
    std::uint64_t chunk_overlap = 0;
    std::string created;
    std::map<std::string, std::string> abbreviations;  // abbreviation -> expansion
};

// One record of docs.bin: one chunk of a source page.
struct ArchiveDoc {
    std::uint32_t id = 0;
    std::string url;
    std::string title;
    std::uint32_t chunk = 0;
    std::uint32_t chunks = 0;
    std::string text;
    std::uint32_t token_count = 0;
    std::optional<Json> meta;
};

// The records as JSON texts; errors name the field ("missing field `title`").
Result<ArchiveMeta, std::string> parse_meta(std::string_view text);
Result<ArchiveDoc, std::string> parse_doc(std::string_view text);

// One posting of a term: a record id and the term's count in it.
struct Posting {
    std::uint32_t doc_id = 0;
    std::uint16_t tf = 0;
};

// What opening learnt of a record, so that ranking and page look-ups need
// not read it again.
struct DocSummary {
    bool readable = false;  // the record is a valid ArchiveDoc
    std::uint32_t token_count = 0;
    std::uint32_t chunk = 0;
    std::uint32_t chunks = 0;
    std::uint32_t title = 0;  // index into ArchiveReader::titles()
};

class ArchiveReader {
public:
    struct TermEntry {
        std::uint64_t start = 0;  // of the term's bytes in the term text block
        std::uint32_t length = 0;
        std::uint32_t df = 0;
        std::uint32_t offset = 0;  // of its first posting in the postings block
    };

    ArchiveMeta meta;
    std::filesystem::path dir;  // as given to open_index
    std::map<std::string, std::string> abbreviations;
    std::unordered_map<std::string, std::vector<std::uint32_t>> url_index;  // ids in ascending order
    float avg_doc_len = 1.0f;  // meta's, at least 1
    std::uint32_t doc_count = 0;

    std::size_t term_count() const { return terms_.size(); }
    std::string_view term(std::size_t i) const { return std::string_view(term_bytes_).substr(terms_[i].start, terms_[i].length); }
    const TermEntry& term_entry(std::size_t i) const { return terms_[i]; }

    // The postings of a term, read in place; nothing when the term is
    // absent, its postings run past the block, or the block can no longer
    // be read that far.
    std::optional<std::vector<Posting>> postings(std::string_view term) const;

    // The docs.bin offset of a record id.
    std::optional<std::uint64_t> doc_offset(std::uint32_t id) const;
    // Record ids with an offset, ascending.
    const std::vector<std::uint32_t>& doc_ids() const { return ids_; }
    // What opening read of a record; nothing for an id without one.
    const DocSummary* summary(std::uint32_t id) const;
    const std::vector<std::string>& titles() const { return titles_; }

private:
    friend Result<std::shared_ptr<ArchiveReader>, std::string> open_index(const std::filesystem::path& dir);
    std::optional<std::size_t> slot_of(std::uint32_t id) const;

    std::string term_bytes_;
    std::vector<TermEntry> terms_;
    std::optional<platform::RandomAccessFile> postings_file_;
    std::uint64_t postings_start_ = 0;
    std::uint64_t postings_length_ = 0;

    std::vector<std::uint32_t> ids_;       // ascending
    std::vector<std::uint64_t> offsets_;   // per slot of ids_
    std::vector<DocSummary> summaries_;    // per slot of ids_
    std::vector<std::uint32_t> dense_;     // id -> slot + 1 (0: none), when ids are dense enough
    std::vector<std::string> titles_;      // distinct titles
};

using ArchiveReaderPtr = std::shared_ptr<const ArchiveReader>;

// Opens the archive in `dir`: reads meta.json and the term table, keeps
// terms.bin open for the postings and reads every record once. Blocking.
Result<std::shared_ptr<ArchiveReader>, std::string> open_index(const std::filesystem::path& dir);

// A record by id, read from disk afresh.
Result<ArchiveDoc, std::string> read_doc(const ArchiveReader& reader, std::uint32_t id);

// The readable records of a page with start <= chunk < end, by chunk.
std::vector<ArchiveDoc> chunks_by_url(const ArchiveReader& reader, const std::string& url,
                                      std::optional<std::uint32_t> start = std::nullopt,
                                      std::optional<std::uint32_t> end = std::nullopt);

// The readable chunk-0 record of the page with the lowest id.
std::optional<ArchiveDoc> find_by_url(const ArchiveReader& reader, const std::string& url);

}  // namespace corvane::tools::archive
