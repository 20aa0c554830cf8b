/*
 * Keeps a process-wide registry of section kinds and uses it to read, write, compare and check the
 * sections of an owner. Kinds are registered first; the other functions then look them up by
 * owner, or by owner and key, and call the functions each kind carries. Sections holds the values
 * that were read, matched by the address of their kind. A key with no registered kind is reported
 * as false, which leaves it to the caller.
 */
#include "corvane/config/sections.hpp"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "corvane/config/read.hpp"
#include "corvane/config/write_value.hpp"
#include "corvane/util/json_write.hpp"

namespace corvane::config {
namespace {

// The mutex guards kinds. The pointers are not owned, so a registered kind must stay alive, at the
// same address, for as long as the registry is used.
struct Registry {
    std::mutex mutex;
    std::vector<const SectionKind*> kinds;  // by owner, then rank, then key
};

Registry& registry() {
    // Built on the first call, so kinds can be registered from static initialisers in any order.
    static Registry r;
    return r;
}

bool before(const SectionKind* a, const SectionKind* b) {
    return std::tie(a->owner, a->rank, a->key) < std::tie(b->owner, b->rank, b->key);
}

}  // namespace

bool register_section_kind(const SectionKind& kind) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Owner and key together must be unique; a second kind with the same pair is refused even if
    // its rank differs.
    for (const SectionKind* k : r.kinds)
        if (k->owner == kind.owner && k->key == kind.key) return false;
    // Inserting at the upper bound keeps the list sorted: with ranks 1 and 3 present for an owner,
    // rank 2 lands between them. Section output follows this order.
    r.kinds.insert(std::upper_bound(r.kinds.begin(), r.kinds.end(), &kind, before), &kind);
    return true;
}

// Returns a copy, so callers run the kinds' functions after the lock is released. The mutex is not
// recursive, and a kind that looked up another under the lock would deadlock.
std::vector<const SectionKind*> section_kinds(std::string_view owner) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<const SectionKind*> out;
    for (const SectionKind* k : r.kinds)
        if (k->owner == owner) out.push_back(k);
    return out;
}

const SectionKind* find_section_kind(std::string_view owner, std::string_view key) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const SectionKind* k : r.kinds)
        if (k->owner == owner && k->key == key) return k;
    return nullptr;
}

Sections::Sections(const Sections& other) {
    entries_.reserve(other.entries_.size());
    // clone is called on every held value, so put must not be given a null one.
    for (const auto& [kind, value] : other.entries_) entries_.emplace_back(kind, value->clone());
}

Sections& Sections::operator=(const Sections& other) {
    // The copy is complete before it is moved in, so a clone that throws leaves this object
    // unchanged.
    if (this != &other) *this = Sections(other);
    return *this;
}

const SectionValue* Sections::find(const SectionKind& kind) const {
    for (const auto& [k, value] : entries_)
        if (k == &kind) return value.get();
    return nullptr;
}

SectionValue* Sections::find(const SectionKind& kind) {
    for (auto& [k, value] : entries_)
        if (k == &kind) return value.get();
    return nullptr;
}

void Sections::put(const SectionKind& kind, std::unique_ptr<SectionValue> value) {
    for (auto& [k, held] : entries_) {
        if (k == &kind) {
            held = std::move(value);
            return;
        }
    }
    entries_.emplace_back(&kind, std::move(value));
}

bool operator==(const Sections& a, const Sections& b) {
    // A section missing on one side is passed to equal as null, so the kind decides whether absent
    // equals a given value. The second loop covers only kinds that a lacks, as the first has
    // compared the rest.
    for (const auto& [kind, value] : a.entries_)
        if (!kind->equal(value.get(), b.find(*kind))) return false;
    for (const auto& [kind, value] : b.entries_)
        if (!a.find(*kind) && !kind->equal(nullptr, value.get())) return false;
    return true;
}

Result<bool, ConfigError> read_section_entry(ReadContext& cx, std::string_view owner, const Node* key,
                                             const Node* value, Sections& out) {
    const Node* k = key;
    while (k && k->kind == NodeKind::Alias) k = k->target;
    if (!k) return false;
    std::string_view text;
    // A YAML key is matched as written, whatever kind it resolved to, so a section key that looks
    // like a number or a boolean still matches.
    if (k->yaml_scalar)
        text = k->raw;
    else if (k->kind == NodeKind::String)
        text = k->text;
    else
        return false;
    const SectionKind* kind = find_section_kind(owner, text);
    if (!kind) return false;
    // Sections already read are in out, so finding the kind there means that the key came twice.
    if (out.find(*kind)) return Err{cx.duplicate_field(key, kind->key)};
    cx.push(kind->key);
    // These two settings belong to the enclosing read. They are cleared for the section's own
    // reader and put back before its result is checked, so they are restored on failure too.
    const std::string_view was_expected = cx.expected();
    const bool was_range_as_type = cx.key_range_as_type();
    cx.set_expected({});
    cx.set_key_range_as_type(false);
    std::unique_ptr<SectionValue> held;
    auto st = kind->read(cx, value, held);
    cx.set_expected(was_expected);
    cx.set_key_range_as_type(was_range_as_type);
    if (!st) return Err{std::move(st.error())};
    cx.pop();
    out.put(*kind, std::move(held));
    return true;
}

void write_sections(const Sections& sections, std::string_view owner, const WriteOptions& options, Json& out) {
    // A kind with no held value is still called, with null, so each registered section can write
    // something for its absence.
    for (const SectionKind* kind : section_kinds(owner))
        out[std::string(kind->key)] = kind->write(sections.find(*kind), options);
}

void append_sections_text(std::string& out, const Sections& sections, std::string_view owner,
                          const WriteOptions& options, bool& first) {
    for (const SectionKind* kind : section_kinds(owner)) {
        // first is shared with the caller, so the commas stay right across fields written before
        // and after the sections.
        if (!first) out.push_back(',');
        first = false;
        util::append_json_string(out, kind->key);
        out.push_back(':');
        kind->append_text(out, sections.find(*kind), options);
    }
}

bool section_unknown_keys(std::string_view owner, std::string_view key, const Node* value, const std::string& path,
                          std::string_view file, std::vector<ConfigError>& out) {
    const SectionKind* kind = find_section_kind(owner, key);
    if (!kind) return false;
    // Path "a.b" with key "c" becomes "a.b.c"; an empty path gives just "c".
    kind->unknown_keys(value, path.empty() ? std::string(key) : path + "." + std::string(key), file, out);
    return true;
}

void section_warnings(const Sections& sections, std::string_view owner, const Node* root, std::string_view file,
                      std::vector<ConfigError>& out) {
    for (const SectionKind* kind : section_kinds(owner))
        if (kind->warnings)
            kind->warnings(sections.find(*kind), map_member(root, kind->key), std::string(kind->key), file, out);
}

}  // namespace corvane::config
