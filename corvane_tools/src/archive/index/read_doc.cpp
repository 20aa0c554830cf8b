// Reading an opened archive: term postings, records by id and the records
// of one page.
#include <algorithm>

#include "corvane_tools/archive/archive_index.hpp"

namespace corvane::tools::archive {
namespace {

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<std::vector<Posting>> ArchiveReader::postings(std::string_view term) const {
    // Binary search by bytes compared as unsigned values (std::string_view
    // compares char_traits<char>, which compares as unsigned char).
    std::size_t lo = 0, hi = terms_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (this->term(mid) < term) lo = mid + 1;
        else hi = mid;
    }
    if (lo == terms_.size() || this->term(lo) != term) return std::nullopt;
    const TermEntry& entry = terms_[lo];
    const std::uint64_t bytes = 6ull * entry.df;
    if (static_cast<std::uint64_t>(entry.offset) + bytes > postings_length_ || !postings_file_) return std::nullopt;
    std::vector<unsigned char> raw(bytes);
    auto n = postings_file_->read_at(postings_start_ + entry.offset, reinterpret_cast<char*>(raw.data()), bytes);
    // A block cut short since opening has lost these postings.
    if (!n || *n < bytes) return std::nullopt;
    std::vector<Posting> out(entry.df);
    for (std::size_t i = 0; i < entry.df; ++i) {
        const unsigned char* p = raw.data() + 6 * i;
        out[i] = {le32(p), static_cast<std::uint16_t>(p[4] | p[5] << 8)};
    }
    return out;
}

std::optional<std::size_t> ArchiveReader::slot_of(std::uint32_t id) const {
    if (!dense_.empty()) {
        if (id >= dense_.size() || dense_[id] == 0) return std::nullopt;
        return dense_[id] - 1;
    }
    auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (it == ids_.end() || *it != id) return std::nullopt;
    return static_cast<std::size_t>(it - ids_.begin());
}

std::optional<std::uint64_t> ArchiveReader::doc_offset(std::uint32_t id) const {
    auto slot = slot_of(id);
    if (!slot) return std::nullopt;
    return offsets_[*slot];
}

const DocSummary* ArchiveReader::summary(std::uint32_t id) const {
    auto slot = slot_of(id);
    return slot ? &summaries_[*slot] : nullptr;
}

Result<ArchiveDoc, std::string> read_doc(const ArchiveReader& reader, std::uint32_t id) {
    auto offset = reader.doc_offset(id);
    if (!offset) return Err{"doc " + std::to_string(id) + " not found"};
    auto file = platform::RandomAccessFile::open(reader.dir / "docs.bin");
    if (!file) return Err{"reopen docs.bin: " + file.error()};
    unsigned char len_bytes[4];
    if (auto r = file->read_exact_at(*offset, reinterpret_cast<char*>(len_bytes), 4); !r)
        return Err{"read len: " + r.error()};
    const std::uint32_t len = le32(len_bytes);
    auto size = file->size();
    if (!size) return Err{"seek: " + size.error()};
    if (*offset + 4 + len > *size) return Err{"read json: " + std::string(platform::kUnexpectedEnd)};
    std::string json(len, '\0');
    if (auto r = file->read_exact_at(*offset + 4, json.data(), len); !r) return Err{"read json: " + r.error()};
    auto doc = parse_doc(json);
    if (!doc) return Err{"json: " + doc.error()};
    return std::move(*doc);
}

std::vector<ArchiveDoc> chunks_by_url(const ArchiveReader& reader, const std::string& url,
                                      std::optional<std::uint32_t> start, std::optional<std::uint32_t> end) {
    std::vector<ArchiveDoc> out;
    auto it = reader.url_index.find(url);
    if (it == reader.url_index.end()) return out;
    for (std::uint32_t id : it->second) {
        // What opening learnt of a record spares reading one outside the range.
        if (const DocSummary* s = reader.summary(id); s && s->readable) {
            if ((start && s->chunk < *start) || (end && s->chunk >= *end)) continue;
        }
        auto doc = read_doc(reader, id);
        if (!doc) continue;
        if ((start && doc->chunk < *start) || (end && doc->chunk >= *end)) continue;
        out.push_back(std::move(*doc));
    }
    std::stable_sort(out.begin(), out.end(), [](const ArchiveDoc& a, const ArchiveDoc& b) { return a.chunk < b.chunk; });
    return out;
}

std::optional<ArchiveDoc> find_by_url(const ArchiveReader& reader, const std::string& url) {
    // Every record whose url is `url` is in the url index (a record without
    // a text url reads as no ArchiveDoc), so its ids are the candidates, in
    // ascending order like a scan of the whole directory.
    auto it = reader.url_index.find(url);
    if (it == reader.url_index.end()) return std::nullopt;
    for (std::uint32_t id : it->second) {
        if (const DocSummary* s = reader.summary(id); s && s->readable && s->chunk != 0) continue;
        auto doc = read_doc(reader, id);
        if (doc && doc->url == url && doc->chunk == 0) return std::move(*doc);
    }
    return std::nullopt;
}

}  // namespace corvane::tools::archive
