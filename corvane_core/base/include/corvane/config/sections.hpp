#pragma once
// Sections that a higher layer adds to a record of this one. An agent
// template's `telegram:`, `vk:` or `email:` belongs to the front end that
// serves it: that area keeps the section's record and registers it
// (register_section.hpp) under the record's name, with its key and its place
// among the record's other sections. The typed reader then reads the key into
// the record's `Sections` member, the writers write it after the record's own
// keys, `==` compares it, and the check for unknown keys knows it; a section
// nobody registered is an unknown key as before.
//
// A record takes sections by naming its member in its declaration:
//
//     static constexpr auto sections = &AgentConfig::sections;
//
// A section that was not read or set has its type's default value (an absent
// optional, an empty list) and is written as such.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::config {

class ReadContext;
struct Node;
struct WriteOptions;

// One section's value, of the type its area registered.
class SectionValue {
public:
    virtual ~SectionValue() = default;
    virtual std::unique_ptr<SectionValue> clone() const = 0;
};

// What the reader and the writers do with one registered section. Every
// function takes a null value for a section that holds its default.
struct SectionKind {
    std::string_view owner;  // the record's declared name ("AgentConfig")
    std::string_view key;
    int rank = 0;  // sections are written in ascending rank
    Result<void, ConfigError> (*read)(ReadContext& cx, const Node* node, std::unique_ptr<SectionValue>& out);
    Json (*write)(const SectionValue* value, const WriteOptions& options);
    void (*append_text)(std::string& out, const SectionValue* value, const WriteOptions& options);
    bool (*equal)(const SectionValue* a, const SectionValue* b);
    void (*unknown_keys)(const Node* node, const std::string& path, std::string_view file,
                         std::vector<ConfigError>& out);
    // What a value that reads but will not do what it says warns of, located
    // in `node` (the section's value, null when the section is absent); null
    // for a section that warns of nothing.
    void (*warnings)(const SectionValue* value, const Node* node, const std::string& path, std::string_view file,
                     std::vector<ConfigError>& out) = nullptr;
};

// The sections a record holds, by kind.
class Sections {
public:
    Sections() = default;
    Sections(const Sections& other);
    Sections& operator=(const Sections& other);
    Sections(Sections&&) noexcept = default;
    Sections& operator=(Sections&&) noexcept = default;

    const SectionValue* find(const SectionKind& kind) const;
    SectionValue* find(const SectionKind& kind);
    void put(const SectionKind& kind, std::unique_ptr<SectionValue> value);

    friend bool operator==(const Sections& a, const Sections& b);

private:
    std::vector<std::pair<const SectionKind*, std::unique_ptr<SectionValue>>> entries_;
};

// Registers a kind that lives as long as the program (an area's section
// handle). A second kind of the same owner and key is refused: the first
// stays and the call returns false.
bool register_section_kind(const SectionKind& kind);
// The kinds registered for a record, in ascending rank (then key).
std::vector<const SectionKind*> section_kinds(std::string_view owner);
const SectionKind* find_section_kind(std::string_view owner, std::string_view key);

// What the typed reader and writers call for a record that takes sections.
// Reads a key the record does not declare when a section is registered
// under it: false when none is, so that the key is skipped as unknown.
Result<bool, ConfigError> read_section_entry(ReadContext& cx, std::string_view owner, const Node* key,
                                             const Node* value, Sections& out);
void write_sections(const Sections& sections, std::string_view owner, const WriteOptions& options, Json& out);
void append_sections_text(std::string& out, const Sections& sections, std::string_view owner,
                          const WriteOptions& options, bool& first);
// False when no section is registered under `key`; else looks for unknown
// keys inside its value.
bool section_unknown_keys(std::string_view owner, std::string_view key, const Node* value, const std::string& path,
                          std::string_view file, std::vector<ConfigError>& out);
// The warnings of a record's sections once it is read from the document at
// `root`, section by section in ascending rank.
void section_warnings(const Sections& sections, std::string_view owner, const Node* root, std::string_view file,
                      std::vector<ConfigError>& out);

}  // namespace corvane::config
