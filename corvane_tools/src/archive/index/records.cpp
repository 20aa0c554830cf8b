// meta.json and the records of docs.bin: JSON objects whose known keys are
// typed strictly (integers in range, no fractions), given at most once, and
// whose other keys are skipped.
#include <limits>

#include "archive/index/record_json.hpp"
#include "corvane/util/json_parse.hpp"

namespace corvane::tools::archive {
namespace {

// Deeper than any record a builder writes; guards the reader's stack.
constexpr std::size_t kMaxDepth = 256;

// Strips the leading bracketed tag so that callers see plain wording. Text that does not start
// with '[' or has no "] " after it comes back unchanged.
std::string parse_error_text(std::string_view what) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (!what.empty() && what.front() == '[') {
        if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

// Serves parse_meta(), which has no use for the repeated key itself. The object test comes first
// because fields and repeated keys have a meaning just for an object; an array or a bare number
// stops there.
Result<Json, std::string> parse_object(std::string_view text) {
    auto parsed = detail::parse_json(text);
    if (!parsed) return Err{parsed.error()};
    if (!parsed->value.is_object()) return Err{std::string("invalid type: expected a JSON object")};
    if (parsed->repeated_key) return Err{"duplicate field `" + *parsed->repeated_key + "`"};
    return std::move(parsed->value);
}

// Typed look-ups in one JSON object, with errors that name the key. It holds a reference, so the
// object must outlive it, as the parsed values do in doc_from_json() and parse_meta().
class Fields {
public:
    explicit Fields(const Json& object) : object_(object) {}

    // Points into the object, or is null when the key is absent. A key given as JSON null still
    // yields a pointer, so required() accepts it and the type check of the caller turns it down.
    const Json* find(const char* key) const {
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }
    Result<const Json*, std::string> required(const char* key) const {
        if (const Json* v = find(key)) return v;
        return Err{std::string("missing field `") + key + "`"};
    }
    Result<std::string, std::string> text(const char* key) const {
        auto v = required(key);
        if (!v) return Err{v.error()};
        if (!(*v)->is_string()) return Err{std::string("invalid type for `") + key + "`: expected a string"};
        return (*v)->get<std::string>();
    }
    template <class Int>
    Result<Int, std::string> unsigned_int(const char* key) const {
        auto v = required(key);
        if (!v) return Err{v.error()};
        const Json& j = **v;
        // The sign is tested before the value is read as unsigned, since -1 would otherwise turn
        // into 18446744073709551615. A number written as 3.0 is held as floating point and fails
        // both tests. For a 32-bit field 4294967295 passes and 4294967296 is refused, so the final
        // cast loses nothing.
        const bool in_range = j.is_number_unsigned() ||
                              (j.is_number_integer() && j.get<std::int64_t>() >= 0);
        if (!in_range || j.get<std::uint64_t>() > std::numeric_limits<Int>::max())
            return Err{std::string("invalid value for `") + key + "`: expected an integer from 0 to " +
                       std::to_string(std::numeric_limits<Int>::max())};
        return static_cast<Int>(j.get<std::uint64_t>());
    }

private:
    const Json& object_;
};

// Assigns the field, or returns the error from the function that uses the macro. Fields are
// therefore checked in the order written, and the first bad one decides the message.
#define CORVANE_TRY_FIELD(target, expr) \
    do {                                \
        auto got = (expr);              \
        if (!got) return Err{got.error()}; \
        target = std::move(*got);       \
    } while (false)

}  // namespace

namespace detail {

Result<ParsedJson, std::string> parse_json(std::string_view text) {
    std::optional<RepeatedJsonKey> repeated;
    auto value = read_json(text, kMaxDepth, repeated);
    if (!value) {
        if (value.error().too_deep) return Err{std::string("recursion limit exceeded")};
        return Err{parse_error_text(value.error().message)};
    }
    ParsedJson out;
    out.value = std::move(*value);
    // A repeat reported at another level, such as inside "meta", leaves repeated_key unset and so
    // does not invalidate the record.
    if (repeated && repeated->level == 1) out.repeated_key = std::move(repeated->key);
    return out;
}

Result<ArchiveDoc, std::string> doc_from_json(const ParsedJson& parsed) {
    if (!parsed.value.is_object()) return Err{std::string("invalid type: expected a JSON object")};
    if (parsed.repeated_key) return Err{"duplicate field `" + *parsed.repeated_key + "`"};
    const Fields f(parsed.value);
    ArchiveDoc doc;
    CORVANE_TRY_FIELD(doc.id, f.unsigned_int<std::uint32_t>("id"));
    CORVANE_TRY_FIELD(doc.url, f.text("url"));
    CORVANE_TRY_FIELD(doc.title, f.text("title"));
    CORVANE_TRY_FIELD(doc.chunk, f.unsigned_int<std::uint32_t>("chunk"));
    CORVANE_TRY_FIELD(doc.chunks, f.unsigned_int<std::uint32_t>("chunks"));
    CORVANE_TRY_FIELD(doc.text, f.text("text"));
    CORVANE_TRY_FIELD(doc.token_count, f.unsigned_int<std::uint32_t>("token_count"));
    // An absent or null "meta" leaves the default in place; a value of some other type is copied
    // as it stands, without a type check.
    if (auto it = parsed.value.find("meta"); it != parsed.value.end() && !it->is_null()) doc.meta = *it;
    return doc;
}

}  // namespace detail

Result<ArchiveMeta, std::string> parse_meta(std::string_view text) {
    auto object = parse_object(text);
    if (!object) return Err{object.error()};
    const Fields f(*object);
    ArchiveMeta meta;
    CORVANE_TRY_FIELD(meta.source, f.text("source"));
    CORVANE_TRY_FIELD(meta.version, f.unsigned_int<std::uint32_t>("version"));
    CORVANE_TRY_FIELD(meta.doc_count, f.unsigned_int<std::uint32_t>("doc_count"));
    {
        // Read by hand because whole numbers and fractions are both accepted here, so
        // unsigned_int() does not fit. The value is narrowed from double to float.
        auto v = f.required("avg_doc_len");
        if (!v) return Err{v.error()};
        if (!(*v)->is_number()) return Err{std::string("invalid type for `avg_doc_len`: expected a number")};
        meta.avg_doc_len = static_cast<float>((*v)->get<double>());
    }
    CORVANE_TRY_FIELD(meta.chunk_size, f.unsigned_int<std::uint64_t>("chunk_size"));
    CORVANE_TRY_FIELD(meta.chunk_overlap, f.unsigned_int<std::uint64_t>("chunk_overlap"));
    CORVANE_TRY_FIELD(meta.created, f.text("created"));
    // The key may be left out, but an explicit null is an error because it is not an object. One
    // value that is not a string fails the whole of meta.json.
    if (const Json* abbrs = f.find("abbreviations")) {
        if (!abbrs->is_object())
            return Err{std::string("invalid type for `abbreviations`: expected a map of strings")};
        for (auto it = abbrs->begin(); it != abbrs->end(); ++it) {
            if (!it.value().is_string())
                return Err{std::string("invalid type for `abbreviations`: expected a map of strings")};
            meta.abbreviations[it.key()] = it.value().get<std::string>();
        }
    }
    return meta;
}

Result<ArchiveDoc, std::string> parse_doc(std::string_view text) {
    auto parsed = detail::parse_json(text);
    if (!parsed) return Err{parsed.error()};
    return detail::doc_from_json(*parsed);
}

#undef CORVANE_TRY_FIELD

}  // namespace corvane::tools::archive
