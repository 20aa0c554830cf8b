/*
 * Turns a script value into a config Document by walking it depth first. document_from_script
 * makes the Document, convert adds a node to it for each value it visits, and the node returned
 * for the outermost value becomes the root. The first error ends the walk, and the partly filled
 * Document is dropped with it.
 */
#include "corvane/config/script_document.hpp"

namespace corvane::config {
namespace {

// depth is the number of arrays and maps around v, 0 for the root. At kMaxDepth a scalar still
// converts, while an array or map fails even when empty.
Result<const Node*, ConfigError> convert(const script::Value& v, Document& doc, int depth) {
    Node& n = doc.make();
    const auto& any = v.get();
    if (v.is<script::Unit>()) {
        n.kind = NodeKind::Null;
    } else if (auto b = v.as<bool>()) {
        n.kind = NodeKind::Bool;
        n.boolean = *b;
    } else if (auto i = v.as<std::int64_t>()) {
        n.kind = NodeKind::Int;
        n.integer = util::WideInt::from_signed(*i);
        n.int_origin = IntOrigin::Script;
    } else if (auto d = v.as<double>()) {
        n.kind = NodeKind::Float;
        n.number = *d;
    } else if (auto c = v.as<char32_t>()) {
        n.kind = NodeKind::Char;
        n.character = *c;
    } else if (auto s = v.as<std::string>()) {
        n.kind = NodeKind::String;
        n.text = *s;
    } else if (auto blob = v.as<script::Value::Blob>()) {
        n.kind = NodeKind::Bytes;
        // Raw bytes share the text field with strings, so only kind tells the two apart.
        n.text.assign(blob->begin(), blob->end());
    } else if (auto h = v.as<script::HostInt>()) {
        n.kind = NodeKind::Int;
        n.integer = h->value;
        n.int_origin = IntOrigin::Host;
        n.host_bits = h->bits;
        n.host_signed = h->is_signed;
    } else if (auto arr = v.as<script::Value::Array>()) {
        if (depth >= kMaxDepth) return Err{make_error("recursion limit exceeded")};
        n.kind = NodeKind::Seq;
        for (const auto& item : *arr) {
            auto child = convert(item, doc, depth + 1);
            if (!child) return child;
            // n is used again after the recursive call has made more nodes, so Document::make must
            // leave earlier nodes where they are.
            n.items.push_back(*child);
        }
    } else if (auto map = v.as<script::Value::Map>()) {
        if (depth >= kMaxDepth) return Err{make_error("recursion limit exceeded")};
        n.kind = NodeKind::Map;
        for (const auto& [key, item] : *map) {
            Node& k = doc.make();
            k.kind = NodeKind::String;
            k.text = key;
            auto child = convert(item, doc, depth + 1);
            if (!child) return child;
            n.entries.emplace_back(&k, *child);
        }
    } else if (v.is<script::FnPtr>()) {
        n.kind = NodeKind::Opaque;
        n.text = "function pointer";
    } else if (v.is<script::Timestamp>()) {
        n.kind = NodeKind::Opaque;
        n.text = "timestamp";
    } else {
        n.kind = NodeKind::Opaque;
        // std::get throws if the variant holds another type, so a new script type needs its own
        // branch above this one.
        n.text = "host value `" + std::get<script::HostObject>(any).type_name + "`";
    }
    return &n;
}

}  // namespace

Result<Document, ConfigError> document_from_script(const script::Value& value) {
    Document doc(Source::Script);
    auto root = convert(value, doc, 0);
    if (!root) return Err{std::move(root.error())};
    doc.set_root(*root);
    return doc;
}

}  // namespace corvane::config
