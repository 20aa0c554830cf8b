// Opening an archive: meta.json, the term table of terms.bin (its postings
// stay on disk behind a descriptor the reader keeps), the record directory
// of docs.bin, and one pass over the records for the url index and what
// ranking needs of each record.
#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "archive/index/record_json.hpp"
#include "corvane/config/text_file.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/archive/archive_index.hpp"

namespace corvane::tools::archive {
namespace {

using platform::RandomAccessFile;

// Builds the value from the highest byte down, so the result does not depend on the host's byte
// order and `p` needs no alignment. The bytes 02 01 00 00 give 258. The cast keeps a byte of 0x80
// or more from being sign-extended over the higher bits.
std::uint32_t le32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
std::uint64_t le64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Sequential reads through an 8 KiB buffer.
class BufferedReader {
public:
    explicit BufferedReader(const RandomAccessFile& file, std::uint64_t position) : file_(file), position_(position) {}

    // Fills all of `length` or fails; a failed call may have written part of `out`. A length of 0
    // succeeds without touching the file, which is what an empty term gets.
    Result<void, std::string> read(char* out, std::size_t length) {
        while (length > 0) {
            // Refills only once the buffer is used up, so a request may straddle two fills: with 3
            // bytes left, a read of 8 copies 3, refills, then copies 5.
            if (begin_ == end_) {
                auto n = file_.read_at(position_, buffer_.data(), buffer_.size());
                if (!n) return Err{n.error()};
                // End of file with bytes still owed must be an error, or the loop would never
                // finish.
                if (*n == 0) return Err{std::string(platform::kUnexpectedEnd)};
                position_ += *n;
                begin_ = 0;
                end_ = *n;
            }
            const std::size_t take = std::min(length, end_ - begin_);
            std::memcpy(out, buffer_.data() + begin_, take);
            begin_ += take;
            out += take;
            length -= take;
        }
        return {};
    }

private:
    // Held by reference, so the file must outlive the reader.
    const RandomAccessFile& file_;
    // Where the next refill starts; it runs ahead of what the caller has consumed by `end_ -
    // begin_`.
    std::uint64_t position_;
    std::array<char, 8192> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

// A file that cannot be opened or ends early fails the whole call and drops the half-filled
// reader, while a record whose JSON is unusable is only passed over. The directory must be read
// before the record pass, which walks `ids_` and `offsets_`.
Result<std::shared_ptr<ArchiveReader>, std::string> open_index(const std::filesystem::path& dir) {
    auto reader = std::make_shared<ArchiveReader>();
    reader->dir = dir;

    // 1, 2: meta.json
    auto meta_text = config::read_text_file((dir / "meta.json").string());
    if (!meta_text) return Err{"meta.json: " + meta_text.error().message};
    auto meta = parse_meta(*meta_text);
    if (!meta) return Err{"meta.json parse: " + meta.error()};
    reader->meta = std::move(*meta);

    // 3 to 7: the term table
    const auto terms_path = dir / "terms.bin";
    auto terms_file = RandomAccessFile::open(terms_path);
    if (!terms_file) return Err{fmt::format("open {}: {}", terms_path.string(), terms_file.error())};
    BufferedReader terms(*terms_file, 0);
    char header[16];
    if (auto r = terms.read(header, sizeof header); !r) return Err{"read terms header: " + r.error()};
    if (const std::uint32_t magic = le32(header); magic != kTermsMagic)
        return Err{fmt::format("bad magic: 0x{:08X}", magic)};
    // Both versions are read the same way from here on.
    if (const std::uint32_t version = le32(header + 4); version != 1 && version != 2)
        return Err{fmt::format("unsupported version: {}", version)};
    const std::uint32_t term_count = le32(header + 8);
    const std::uint64_t postings_offset = le32(header + 12);
    for (std::uint32_t i = 0; i < term_count; ++i) {
        unsigned char len = 0;
        if (auto r = terms.read(reinterpret_cast<char*>(&len), 1); !r) return Err{"term len: " + r.error()};
        // Term bytes lie end to end in one buffer, and each entry keeps a start and a length,
        // since growing the buffer may move it and leave pointers dangling. "ab" then "cde" start
        // at 0 and 2.
        const std::size_t start = reader->term_bytes_.size();
        reader->term_bytes_.resize(start + len);
        if (auto r = terms.read(reader->term_bytes_.data() + start, len); !r) return Err{"term bytes: " + r.error()};
        // Checked term by term, because a character split across two terms would look valid in the
        // joined bytes.
        if (!util::is_valid_utf8(std::string_view(reader->term_bytes_).substr(start, len)))
            return Err{fmt::format("utf8: invalid utf-8 sequence in term {}", i)};
        char nums[8];
        if (auto r = terms.read(nums, sizeof nums); !r) return Err{"term nums: " + r.error()};
        reader->terms_.push_back({start, len, le32(nums), le32(nums + 4)});
    }

    // 8, 9: the postings block, read in place from a descriptor of its own
    auto size = terms_file->size();
    if (!size) return Err{"stat: " + size.error()};
    auto postings_file = RandomAccessFile::open(terms_path);
    if (!postings_file) return Err{"mmap postings: " + postings_file.error()};
    // The reader takes over this second descriptor; `terms_file` is local and goes away on return.
    reader->postings_file_.emplace(std::move(*postings_file));
    reader->postings_start_ = postings_offset;
    // The subtraction is unsigned and would wrap for an offset past the end, so that case gives
    // length 0. A size of 500 and an offset of 100 give 400.
    reader->postings_length_ = postings_offset < *size ? *size - postings_offset : 0;

    // 10 to 13: the record directory
    const auto docs_path = dir / "docs.bin";
    auto docs_file = RandomAccessFile::open(docs_path);
    if (!docs_file) return Err{fmt::format("open {}: {}", docs_path.string(), docs_file.error())};
    BufferedReader docs(*docs_file, 0);
    char count_bytes[4];
    if (auto r = docs.read(count_bytes, sizeof count_bytes); !r) return Err{"docs header: " + r.error()};
    const std::uint32_t count = le32(count_bytes);
    std::vector<std::pair<std::uint32_t, std::uint64_t>> entries;
    // Nothing is reserved from `count`, so a count larger than the file holds ends in a read error
    // rather than a huge allocation.
    for (std::uint32_t i = 0; i < count; ++i) {
        char entry[12];
        if (auto r = docs.read(entry, sizeof entry); !r) return Err{"offset entry: " + r.error()};
        entries.emplace_back(le32(entry), le64(entry + 4));
    }
    // A repeated id keeps its last entry.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Equal ids stay in file order after the stable sort, and an entry is skipped when the next
    // has its id. Entries (5, 100), (3, 40), (5, 200) leave ids 3, 5 and offsets 40, 200. The
    // shared index into both vectors is the record's slot.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
        reader->ids_.push_back(entries[i].first);
        reader->offsets_.push_back(entries[i].second);
    }
    entries = {};
    if (!reader->ids_.empty()) {
        // Widened before adding 1, so the largest 32-bit id does not wrap to 0.
        const std::uint64_t span = static_cast<std::uint64_t>(reader->ids_.back()) + 1;
        // A direct id-to-slot table is built only when ids are packed closely enough or the table
        // is small: 20,000 ids allow a span of 80,000, 100 ids one of 65,536. Otherwise `dense_`
        // stays empty. Entries hold slot + 1 because 0 means no record: ids 3 and 5 give
        // `dense_[3]` = 1 and `dense_[5]` = 2.
        if (span <= std::max<std::uint64_t>(4 * reader->ids_.size(), 65536)) {
            reader->dense_.assign(span, 0);
            for (std::size_t slot = 0; slot < reader->ids_.size(); ++slot)
                reader->dense_[reader->ids_[slot]] = static_cast<std::uint32_t>(slot + 1);
        }
    }

    // 14: statistics
    reader->avg_doc_len = std::max(reader->meta.avg_doc_len, 1.0f);
    // Taken from meta.json, not counted from the directory, so it may differ from `ids_.size()`.
    reader->doc_count = reader->meta.doc_count;
    reader->abbreviations = reader->meta.abbreviations;

    // 15: one pass over the records
    auto all_docs = RandomAccessFile::open(docs_path);
    if (!all_docs) return Err{"reopen docs.bin for index: " + all_docs.error()};
    auto docs_size = all_docs->size();
    if (!docs_size) return Err{"seek: " + docs_size.error()};
    std::unordered_map<std::string, std::uint32_t> title_ids;
    // Sized up front so that a skipped record leaves a default summary and later slots stay
    // aligned with `ids_`.
    reader->summaries_.resize(reader->ids_.size());
    std::string record;
    for (std::size_t slot = 0; slot < reader->ids_.size(); ++slot) {
        const std::uint64_t offset = reader->offsets_[slot];
        char len_bytes[4];
        if (auto r = all_docs->read_exact_at(offset, len_bytes, sizeof len_bytes); !r)
            return Err{"read len: " + r.error()};
        const std::uint32_t len = le32(len_bytes);
        // A length beyond the end of the file is a short read, found before
        // anything is reserved for it.
        if (offset + 4 + len > *docs_size) return Err{"read json: " + std::string(platform::kUnexpectedEnd)};
        record.resize(len);
        if (auto r = all_docs->read_exact_at(offset + 4, record.data(), len); !r) return Err{"read json: " + r.error()};
        auto parsed = detail::parse_json(record);
        if (!parsed) continue;
        if (parsed->value.is_object()) {
            // Done before the record is converted, so a record that parses but yields no document
            // can still be found by url. Records sharing a url gather under it in ascending id
            // order.
            if (auto url = parsed->value.find("url"); url != parsed->value.end() && url->is_string())
                reader->url_index[url->get<std::string>()].push_back(reader->ids_[slot]);
        }
        auto doc = detail::doc_from_json(*parsed);
        if (!doc) continue;
        DocSummary& summary = reader->summaries_[slot];
        summary.readable = true;
        summary.token_count = doc->token_count;
        summary.chunk = doc->chunk;
        summary.chunks = doc->chunks;
        // The size of `titles_` is the index a new title would get; a known title keeps its first
        // one. Titles A, B, A give 0, 1, 0 and store two strings.
        auto [it, added] = title_ids.try_emplace(doc->title, static_cast<std::uint32_t>(reader->titles_.size()));
        if (added) reader->titles_.push_back(doc->title);
        summary.title = it->second;
    }

    // 16
    std::uint64_t dict_bytes = 0;
    // The 9 is the length byte plus the two 32-bit numbers stored with each term.
    for (const auto& t : reader->terms_) dict_bytes += t.length + 9;
    log::info(kLogTarget,
              fmt::format("ArchiveReader({}): {} docs, {} terms, dict ~{:.1f} MB, avg_doc_len={:.0f}, abbrs={}, urls={}",
                          reader->meta.source, reader->meta.doc_count, reader->terms_.size(),
                          static_cast<double>(dict_bytes) / 1048576.0, static_cast<double>(reader->avg_doc_len),
                          reader->abbreviations.size(), reader->url_index.size()));
    return reader;
}

}  // namespace corvane::tools::archive
