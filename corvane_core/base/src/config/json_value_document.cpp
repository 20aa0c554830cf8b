#include <algorithm>

#include "corvane/config/json_document.hpp"
#include "corvane/util/json.hpp"

namespace corvane::config {
namespace {

Result<const Node*, ConfigError> convert(const Json& v, Document& doc, int depth) {
    Node& n = doc.make();
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            n.kind = NodeKind::Null;
            break;
        case Json::value_t::boolean:
            n.kind = NodeKind::Bool;
            n.boolean = v.get<bool>();
            break;
        case Json::value_t::number_integer:
            n.kind = NodeKind::Int;
            n.integer = util::WideInt::from_signed(v.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            n.kind = NodeKind::Int;
            n.integer = util::WideInt::from_unsigned(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            n.kind = NodeKind::Float;
            n.number = v.get<double>();
            break;
        case Json::value_t::string:
            n.kind = NodeKind::String;
            n.text = v.get_ref<const std::string&>();
            break;
        case Json::value_t::binary:
            n.kind = NodeKind::Bytes;
            n.text.assign(v.get_binary().begin(), v.get_binary().end());
            break;
        case Json::value_t::array:
            if (depth >= kMaxDepth) return Err{make_error("recursion limit exceeded")};
            n.kind = NodeKind::Seq;
            for (const auto& item : v) {
                auto child = convert(item, doc, depth + 1);
                if (!child) return child;
                n.items.push_back(*child);
            }
            break;
        case Json::value_t::object: {
            if (depth >= kMaxDepth) return Err{make_error("recursion limit exceeded")};
            n.kind = NodeKind::Map;
            // A JSON value is read member by member in ascending key order.
            std::vector<const std::string*> keys;
            for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(&it.key());
            std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
            for (const std::string* key : keys) {
                Node& k = doc.make();
                k.kind = NodeKind::String;
                k.text = *key;
                auto child = convert(v.at(*key), doc, depth + 1);
                if (!child) return child;
                n.entries.emplace_back(&k, *child);
            }
            break;
        }
    }
    return &n;
}

}  // namespace

Result<Document, ConfigError> document_from_json(const Json& value) {
    Document doc(Source::Json);
    auto root = convert(value, doc, 0);
    if (!root) return Err{std::move(root.error())};
    doc.set_root(*root);
    return doc;
}

}  // namespace corvane::config
