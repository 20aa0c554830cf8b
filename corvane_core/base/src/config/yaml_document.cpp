/*
 * Builds a config Document from YAML text, using libyaml's event stream. parse_yaml pulls one
 * event at a time and passes it to Builder, which keeps a stack of open collections and attaches
 * each finished node to the innermost one, or makes it the root. Scalars get their kind from their
 * tag and style, and an alias becomes a node that points at its target instead of a copy. The
 * Document makes the nodes, so the stack, the anchor table and the nodes themselves hold plain
 * pointers. The first error ends the parse and carries a position in the text.
 */
#include "corvane/config/yaml_document.hpp"

#include <yaml.h>

#include <string>
#include <unordered_map>

#include "yaml_scalar.hpp"

namespace corvane::config {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// libyaml counts lines and columns from 0, while a Mark starts at 1.
Mark to_mark(const yaml_mark_t& m) { return {m.line + 1, m.column + 1}; }

Mark mark_at_offset(std::string_view text, std::size_t offset) {
    Mark m{1, 1};
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++m.line;
            m.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++m.column;
        }
    }
    return m;
}

ConfigError parser_error(const yaml_parser_t& p, std::string_view text) {
    ConfigError e;
    e.message = p.problem ? p.problem : "unknown YAML error";
    // For a reader error, such as bad encoding, libyaml gives a byte offset and does not set
    // problem_mark, so the position is worked out from the text.
    if (p.error == YAML_READER_ERROR) {
        e.mark = mark_at_offset(text, p.problem_offset);
    } else {
        e.mark = to_mark(p.problem_mark);
        if (p.context) {
            const Mark c = to_mark(p.context_mark);
            e.note = std::string(p.context) + " at line " + std::to_string(c.line) + " column " + std::to_string(c.column);
        }
    }
    return e;
}

ConfigError error_at(std::string message, Mark mark) { return make_error(std::move(message), mark); }

// Applies the scalar's tag and style: quoted and block scalars are text, plain
// ones follow the core schema; the core schema's own tags are honoured.
void type_scalar(Node& node, const yaml_event_t& ev) {
    const auto& sc = ev.data.scalar;
    node.yaml_scalar = true;
    // Copied by length, since a double-quoted scalar can hold a zero byte.
    node.raw.assign(reinterpret_cast<const char*>(sc.value), sc.length);
    node.plain = sc.style == YAML_PLAIN_SCALAR_STYLE;
    const std::string tag = sc.tag ? reinterpret_cast<const char*>(sc.tag) : "";
    if (tag.empty()) {
        if (node.plain) {
            yaml_scalar::resolve_plain(node);
        } else {
            node.kind = NodeKind::String;
        }
        node.text = node.raw;
        return;
    }
    node.text = node.raw;
    // Both tags force text, so !!str 12 is the string "12". Clearing plain makes it count as a
    // quoted scalar from here on.
    if (tag == "!" || tag == std::string(kCoreTagPrefix) + "str") {
        node.kind = NodeKind::String;
        node.plain = false;
        return;
    }
    if (tag.starts_with(kCoreTagPrefix)) {
        const std::string_view name = std::string_view(tag).substr(kCoreTagPrefix.size());
        if (name == "null" || name == "bool" || name == "int" || name == "float") {
            node.null_tag = name == "null";
            // One of these tags overrides quoting: !!int "12" is resolved just as a plain 12 would
            // be. plain is set before the call so that the node already looks unquoted.
            node.plain = true;
            yaml_scalar::resolve_plain(node);
            return;
        }
    }
    // Everything else is text that keeps its tag. That includes core tags not named above, such as
    // !!binary.
    node.kind = NodeKind::String;
    node.tag = tag;
}

void tag_collection(Node& node, const unsigned char* raw_tag, std::string_view core_name) {
    if (!raw_tag) return;
    const std::string tag = reinterpret_cast<const char*>(raw_tag);
    // A collection's own core tag adds nothing and is dropped. One that does not fit, such as
    // !!map on a sequence, is kept as a custom tag.
    if (tag == "!" || tag == std::string(kCoreTagPrefix) + std::string(core_name)) return;
    node.tag = tag;
}

class Builder {
public:
    Builder(Document& doc) : doc_(doc) {}

    // Adds a finished node under the innermost open collection (or as the root).
    void attach(const Node* node) {
        if (stack_.empty()) {
            doc_.set_root(node);
            return;
        }
        Frame& top = stack_.back();
        if (top.node->kind == NodeKind::Seq) {
            top.node->items.push_back(node);
        } else if (!top.pending_key) {
            // In a map, nodes arrive as key, value, key, value. For {a: 1, b: 2}, a waits here
            // until 1 completes the entry, then b waits for 2. A collection can be a key as well,
            // because it arrives only once it is closed.
            top.pending_key = node;
        } else {
            top.node->entries.emplace_back(top.pending_key, node);
            top.pending_key = nullptr;
        }
    }

    Result<void, ConfigError> open(NodeKind kind, const yaml_event_t& ev, const unsigned char* anchor,
                                   const unsigned char* tag) {
        const Mark mark = to_mark(ev.start_mark);
        // The stack holds the collections already open, so kMaxDepth levels are accepted and the
        // next one is refused.
        if (static_cast<int>(stack_.size()) >= kMaxDepth) return Err{error_at("recursion limit exceeded", mark)};
        Node& node = doc_.make();
        node.kind = kind;
        node.mark = mark;
        tag_collection(node, tag, kind == NodeKind::Seq ? "seq" : "map");
        // The node is not attached to its parent until close, so a parent receives only complete
        // children.
        stack_.push_back({&node, nullptr, anchor ? reinterpret_cast<const char*>(anchor) : ""});
        return {};
    }

    void close() {
        // The frame is taken off before attach runs, so that attach sees the parent on top, or an
        // empty stack for the root. libyaml pairs each end event with a start, so there is a frame
        // to take.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        remember(frame.anchor, frame.node);
        attach(frame.node);
    }

    void scalar(const yaml_event_t& ev) {
        Node& node = doc_.make();
        node.mark = to_mark(ev.start_mark);
        type_scalar(node, ev);
        if (ev.data.scalar.anchor) remember(reinterpret_cast<const char*>(ev.data.scalar.anchor), &node);
        attach(&node);
    }

    Result<void, ConfigError> alias(const yaml_event_t& ev) {
        const std::string name = reinterpret_cast<const char*>(ev.data.alias.anchor);
        const Mark mark = to_mark(ev.start_mark);
        auto it = anchors_.find(name);
        if (it == anchors_.end()) return Err{error_at("unknown anchor", mark)};
        Node& node = doc_.make();
        node.kind = NodeKind::Alias;
        // Only scalars and collections are remembered under an anchor, so a target is not itself
        // an alias.
        node.target = it->second;
        node.mark = mark;
        attach(&node);
        return {};
    }

private:
    struct Frame {
        Node* node;
        const Node* pending_key;
        std::string anchor;
    };

    // An anchor becomes known once its node is complete, so a collection
    // cannot contain an alias to itself.
    void remember(const std::string& anchor, const Node* node) {
        // A reused anchor name replaces the old entry: later aliases get the new node, while
        // earlier ones keep the node they already point at.
        if (!anchor.empty()) anchors_[anchor] = node;
    }

    Document& doc_;
    std::vector<Frame> stack_;
    std::unordered_map<std::string, const Node*> anchors_;
};

// Ties the libyaml parser's buffers to a scope, so each early return frees them. Copying is off
// because two copies would free the same buffers twice.
struct Parser {
    yaml_parser_t parser;
    Parser() { yaml_parser_initialize(&parser); }
    ~Parser() { yaml_parser_delete(&parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

struct Event {
    yaml_event_t event;
    // Set only after yaml_parser_parse succeeds; before that, event is uninitialised and must not
    // be passed to yaml_event_delete.
    bool live = false;
    ~Event() {
        if (live) yaml_event_delete(&event);
    }
};

}  // namespace

Result<Document, ConfigError> parse_yaml(std::string_view text) {
    Document doc(Source::Yaml);
    Builder builder(doc);
    Parser p;
    // libyaml reads from this memory without copying it, so text must stay valid until parsing
    // ends.
    yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());

    std::size_t events = 0;
    bool document_done = false;
    for (;;) {
        // A new Event for each turn, freed when the turn ends, so the builder copies the strings
        // it keeps.
        Event ev;
        if (!yaml_parser_parse(&p.parser, &ev.event)) return Err{parser_error(p.parser, text)};
        ev.live = true;
        // Counts the stream and document markers too: the text "a" gives 5 events, namely stream
        // start, document start, scalar, document end and stream end.
        ++events;
        const yaml_event_t& e = ev.event;
        switch (e.type) {
            case YAML_STREAM_START_EVENT:
            case YAML_NO_EVENT:
                break;
            case YAML_STREAM_END_EVENT: {
                if (!document_done) {
                    // No document at all: one empty document.
                    Node& empty = doc.make();
                    empty.yaml_scalar = true;
                    empty.plain = true;
                    empty.kind = NodeKind::Null;
                    empty.mark = {1, 1};
                    doc.set_root(&empty);
                }
                doc.set_events(events);
                return doc;
            }
            case YAML_DOCUMENT_START_EVENT:
                // A second document is refused as soon as it starts, before its content could
                // replace the root.
                if (document_done)
                    return Err{error_at("deserializing from YAML containing more than one document is not supported",
                                        to_mark(e.start_mark))};
                break;
            case YAML_DOCUMENT_END_EVENT:
                document_done = true;
                break;
            case YAML_SCALAR_EVENT:
                builder.scalar(e);
                break;
            case YAML_ALIAS_EVENT:
                if (auto r = builder.alias(e); !r) return Err{std::move(r.error())};
                break;
            case YAML_SEQUENCE_START_EVENT:
                if (auto r = builder.open(NodeKind::Seq, e, e.data.sequence_start.anchor, e.data.sequence_start.tag); !r)
                    return Err{std::move(r.error())};
                break;
            case YAML_MAPPING_START_EVENT:
                if (auto r = builder.open(NodeKind::Map, e, e.data.mapping_start.anchor, e.data.mapping_start.tag); !r)
                    return Err{std::move(r.error())};
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                builder.close();
                break;
        }
    }
}

}  // namespace corvane::config
