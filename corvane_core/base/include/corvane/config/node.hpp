#pragma once
// The document tree that every configuration reader walks, whatever the input
// was: YAML text, JSON text, a JSON value or a script value. Nodes live in the
// arena of their Document and refer to each other by pointer; a YAML alias is
// a node of its own that points at the node its anchor marks, so repeated
// content is shared, not copied.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/util/wide_int.hpp"

namespace corvane::config {

// Where a document came from; it decides a few descriptions in failures.
enum class Source : std::uint8_t { Yaml, Json, Script };

enum class NodeKind : std::uint8_t {
    Null,
    Bool,
    Int,
    Float,
    Char,
    String,
    Bytes,
    Seq,
    Map,
    Alias,   // YAML alias: see `target`
    Opaque,  // a script value that no reader accepts (function pointer, timestamp, host object)
};

// How an integer node was typed by its input.
enum class IntOrigin : std::uint8_t {
    Literal,  // written in a YAML or JSON text, or a JSON value
    Script,   // a script integer (64-bit signed)
    Host,     // a host integer of `host_bits` bits and `host_signed`
};

struct Node {
    NodeKind kind = NodeKind::Null;
    bool boolean = false;
    util::WideInt integer;
    IntOrigin int_origin = IntOrigin::Literal;
    std::uint8_t host_bits = 0;
    bool host_signed = false;
    double number = 0.0;
    char32_t character = 0;
    std::string text;  // String and Bytes content; for Opaque the description of the value
    std::vector<const Node*> items;
    std::vector<std::pair<const Node*, const Node*>> entries;  // Map, in input order
    const Node* target = nullptr;                              // Alias

    // YAML only. A scalar keeps its text as written and whether it was plain
    // (unquoted, not a block scalar); `kind` is what the core schema makes of it.
    bool yaml_scalar = false;
    bool plain = false;
    std::string raw;
    std::string tag;  // an explicit tag other than the core schema's, as written
    bool null_tag = false;  // written with the core schema's null tag (`!!null`)

    Mark mark;

    bool is_collection() const { return kind == NodeKind::Seq || kind == NodeKind::Map; }
    bool has_custom_tag() const { return !tag.empty(); }
    // A plain scalar with nothing in it: a key without a value, or an empty document.
    bool is_empty_plain() const { return yaml_scalar && plain && raw.empty() && tag.empty(); }
};

class Document {
public:
    Document(Source source) : source_(source), arena_(std::make_unique<std::deque<Node>>()) {}
    Document(Document&&) = default;
    Document& operator=(Document&&) = default;

    Source source() const { return source_; }
    const Node* root() const { return root_; }
    void set_root(const Node* root) { root_ = root; }

    // Parse events of a YAML document (the alias-following budget is 100 per event).
    std::size_t events() const { return events_; }
    void set_events(std::size_t n) { events_ = n; }

    Node& make() { return arena_->emplace_back(); }

private:
    Source source_;
    std::unique_ptr<std::deque<Node>> arena_;
    const Node* root_ = nullptr;
    std::size_t events_ = 0;
};

// `node` with its aliases followed.
inline const Node* follow_aliases(const Node* node) {
    while (node && node->kind == NodeKind::Alias) node = node->target;
    return node;
}

// The value under the plain key `key` of a map node (aliases followed to the
// map, not to the value); null when the node is no map or lacks the key.
inline const Node* map_member(const Node* map, std::string_view key) {
    map = follow_aliases(map);
    if (!map || map->kind != NodeKind::Map) return nullptr;
    for (const auto& [k, v] : map->entries) {
        const Node* kn = follow_aliases(k);
        if (kn->yaml_scalar && kn->raw == key) return v;
    }
    return nullptr;
}

// The deepest nesting of sequences and mappings that any reader accepts.
inline constexpr int kMaxDepth = 128;

}  // namespace corvane::config
