/*
 * Builds, checks and reads back the records of a journal kept beside a database, and keeps the
 * position mark in the database's own store_journal table. A record is a header of payload size,
 * position and check, followed by the payload; integers are little-endian. Records are first
 * appended without a check, then check_journal_records fills the checks in, and parse_journal
 * accepts records only as far as sizes and checks hold. JournalOut and JournalIn write and read
 * the fields of a payload, and must be called in the same order of fields.
 */
#include "corvane/duckdb/journal.hpp"

#include <cstring>

#include "corvane/duckdb/database.hpp"

namespace corvane::duckdb {
namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// FNV-1a: xor first, then multiply. The hash so far comes in as an argument, so a check can run on
// over several pieces. Changing the constants or the order makes records already written fail
// their check.
std::uint64_t fnv(std::uint64_t hash, std::string_view bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= kFnvPrime;
    }
    return hash;
}

// Goes from the highest byte down: the bytes 01 02 followed by six zeros give 0x0201, or 513. The
// cast to unsigned char keeps a byte above 0x7F from being sign-extended over the others.
std::uint64_t read_u64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// A value's bytes in little-endian order, formed apart from the text they
// go into and copied at once: a byte stored through the text could alias
// the text's own pointer, which would then be read again after each byte.
template <std::size_t N, class Unsigned>
void little_endian(Unsigned v, char (&bytes)[N]) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t read_u32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Records longer than this are taken for damage.
constexpr std::uint32_t kLargestRecord = 256u * 1024u * 1024u;

// Can be run again without harm: the row with position 0 goes in only while the table is empty, so
// an existing mark stays.
constexpr std::string_view kCreateMark =
    "CREATE TABLE IF NOT EXISTS store_journal (position BIGINT NOT NULL);"
    "INSERT INTO store_journal SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM store_journal);";

}  // namespace

namespace detail {

// The position is hashed ahead of the payload, so a payload found under another position does not
// pass.
std::uint64_t journal_check(std::uint64_t position, std::string_view payload) {
    char bytes[8];
    little_endian(position, bytes);
    return fnv(fnv(kFnvOffset, std::string_view(bytes, 8)), payload);
}

void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
    char bytes[4];
    little_endian(v, bytes);
    std::memcpy(out.data() + at, bytes, sizeof bytes);
}

void put_u64(std::string& out, std::size_t at, std::uint64_t v) {
    char bytes[8];
    little_endian(v, bytes);
    std::memcpy(out.data() + at, bytes, sizeof bytes);
}

// The size is whatever follows the header up to the end of the text, so the payload must already
// be in place and this record must be the last one. The check field is not touched.
void put_journal_head(std::string& out, std::size_t head, std::uint64_t position) {
    put_u32(out, head, static_cast<std::uint32_t>(out.size() - head - kJournalHeader));
    put_u64(out, head + 4, position);
}

}  // namespace detail

// The check field keeps the zeros of the resize until check_journal_records runs over the text.
void append_unchecked_journal_record(std::string& out, std::uint64_t position, std::string_view payload) {
    const std::size_t head = out.size();
    out.resize(head + detail::kJournalHeader);
    out.append(payload);
    detail::put_journal_head(out, head, position);
}

// `from` must be the start of a record, since each next record is found from the size of the one
// before.
void check_journal_records(std::string& records, std::size_t from) {
    std::size_t at = from;
    // The first comparison comes before the subtraction, which is unsigned and would wrap if
    // `from` lay past the end.
    while (at <= records.size() && records.size() - at >= detail::kJournalHeader) {
        const std::uint32_t size = read_u32(records.data() + at);
        const std::uint64_t position = read_u64(records.data() + at + 4);
        const std::size_t payload_at = at + detail::kJournalHeader;
        if (records.size() - payload_at < size) break;  // not a whole record: not one made here
        detail::put_u64(records, at + 12,
                        detail::journal_check(position, std::string_view(records).substr(payload_at, size)));
        at = payload_at + size;
    }
}

JournalOut& JournalOut::u64(std::uint64_t v) {
    char bytes[8];
    little_endian(v, bytes);
    buf_.append(bytes, sizeof bytes);
    return *this;
}

JournalOut& JournalOut::flag(bool v) {
    buf_.push_back(v ? '\1' : '\0');
    return *this;
}

// The length goes first as eight bytes, so the text may hold any byte, zero included: "ab" takes
// ten bytes.
JournalOut& JournalOut::text(std::string_view v) {
    u64(v.size());
    buf_.append(v);
    return *this;
}

// The flag keeps an absent text apart from an empty one: absent is one zero byte, empty is a one
// followed by a zero length.
JournalOut& JournalOut::text(const std::optional<std::string_view>& v) {
    flag(v.has_value());
    if (v) text(*v);
    return *this;
}

JournalOut& JournalOut::number(const std::optional<std::int64_t>& v) {
    flag(v.has_value());
    if (v) i64(*v);
    return *this;
}

// Only checks that n bytes are left; the caller moves at_. A failure sticks: once ok_ is false
// each later read fails too, so a caller can read all fields and test once at the end.
bool JournalIn::take(std::size_t n) {
    if (!ok_ || data_.size() - at_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

std::uint64_t JournalIn::u64() {
    if (!take(8)) return 0;
    const std::uint64_t v = read_u64(data_.data() + at_);
    at_ += 8;
    return v;
}

bool JournalIn::flag() {
    if (!take(1)) return false;
    const char c = data_[at_++];
    if (c != '\0' && c != '\1') ok_ = false;
    return c == '\1';
}

// The length is held against the bytes left before anything is copied, so a damaged length cannot
// ask for a huge string.
std::string JournalIn::text() {
    const std::uint64_t n = u64();
    if (!ok_ || n > data_.size() - at_) {
        ok_ = false;
        return {};
    }
    std::string out(data_.substr(at_, n));
    at_ += n;
    return out;
}

// A failed read of the flag also gives nullopt; only ok_ tells it from an absent value.
std::optional<std::string> JournalIn::opt_text() {
    if (!flag()) return std::nullopt;
    return text();
}

std::optional<std::int64_t> JournalIn::opt_number() {
    if (!flag()) return std::nullopt;
    return i64();
}

// Stops at the first record that does not hold. `good_bytes` is then the offset just behind the
// last good record, and `end`, which may be null, receives the reason for the stop.
std::vector<JournalRecord> parse_journal(std::string_view content, std::size_t& good_bytes, JournalEnd* end) {
    std::vector<JournalRecord> out;
    std::size_t at = 0;
    JournalEnd how = JournalEnd::Whole;
    // Whether the bytes from `from` on are all zero (and there are some).
    const auto zeros_from = [&](std::size_t from) {
        return from < content.size() &&
               content.find_first_not_of('\0', from) == std::string_view::npos;
    };
    while (at < content.size()) {
        // The test of the first byte spares most records the scan of the header. A zero tail
        // shorter than a header also lands here and counts as room.
        if (content[at] == '\0' && content.substr(at, detail::kJournalHeader).find_first_not_of('\0') ==
                                       std::string_view::npos) {
            // No record has a zero header: the room, or a record the crash
            // left unwritten with later bytes written.
            how = zeros_from(at) ? JournalEnd::Room : JournalEnd::Cut;
            break;
        }
        if (content.size() - at < detail::kJournalHeader) {
            how = JournalEnd::Cut;
            break;
        }
        const std::uint32_t size = read_u32(content.data() + at);
        if (size > kLargestRecord) {
            how = zeros_from(at + detail::kJournalHeader) ? JournalEnd::Cut : JournalEnd::Damaged;
            break;
        }
        // Compared as bytes left against size, so no sum of offset and size can overflow.
        if (content.size() - at - detail::kJournalHeader < size) {
            how = JournalEnd::Cut;
            break;
        }
        const std::uint64_t position = read_u64(content.data() + at + 4);
        const std::uint64_t check = read_u64(content.data() + at + 12);
        const std::string_view payload = content.substr(at + detail::kJournalHeader, size);
        // A record that fails its check with only zeros behind it counts as cut off; with other
        // bytes or nothing behind it, as damaged.
        if (detail::journal_check(position, payload) != check) {
            how = zeros_from(at + detail::kJournalHeader + size) ? JournalEnd::Cut : JournalEnd::Damaged;
            break;
        }
        out.push_back({position, payload});
        at += detail::kJournalHeader + size;
    }
    good_bytes = at;
    if (end) *end = how;
    return out;
}

std::string journal_path(std::string_view database_path) { return std::string(database_path) + ".journal"; }

bool journal_possible(std::string_view database_path) {
    return !database_path.empty() && database_path != kInMemoryPath;
}

Result<void> create_journal_mark(Connection& conn) { return conn.execute_batch(kCreateMark); }

// An empty table reads as 0, and a negative position is raised to 0 before the cast, which would
// otherwise make it a huge number.
Result<std::uint64_t> read_journal_mark(Connection& conn) {
    auto n = conn.query_count("SELECT COALESCE(MAX(position), 0) FROM store_journal");
    if (!n.ok()) return Err{n.error()};
    return static_cast<std::uint64_t>(n.value() < 0 ? 0 : n.value());
}

Result<std::uint64_t> read_journal_mark(SharedConnection& conn) {
    auto guard = conn.lock();
    return read_journal_mark(*guard);
}

// The count of reopens is taken here, so call this before the reopening that is to be seen. Copies
// of the returned function share the count through `seen`.
std::function<Result<std::uint64_t>()> mark_once_reopened(std::shared_ptr<SharedConnection> conn) {
    auto seen = std::make_shared<std::size_t>(conn->reopens());
    return [conn = std::move(conn), seen]() -> Result<std::uint64_t> {
        { auto opened = conn->lock(); }  // a closed database opens again here
        // Each reopening is answered once: with 3 seen and 4 now the mark is read and 4
        // remembered, and a second call at 4 fails.
        const std::size_t now = conn->reopens();
        if (now == *seen) return Err{std::string("the database was not opened again from its files")};
        *seen = now;
        return read_journal_mark(*conn);
    };
}

Result<void> checkpoint(SharedConnection& conn) {
    auto guard = conn.lock();
    return guard->execute_batch("CHECKPOINT");
}

// There is no WHERE because the table holds a single row, which create_journal_mark must have put
// there.
Result<void> stamp_journal_mark(Connection& conn, std::uint64_t position) {
    auto done = conn.execute_cached("UPDATE store_journal SET position = ?", {static_cast<std::int64_t>(position)});
    if (!done.ok()) return Err{done.error()};
    return {};
}

}  // namespace corvane::duckdb
