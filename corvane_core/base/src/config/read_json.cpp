// Reading any value as a JSON value. A YAML document follows the document
// parse's table (keys as written, 128-bit integers refused, infinities and NaN
// as null); buffered and script values follow the buffered rules (keys must be
// texts, a character is a one-character text, bytes are refused, a float that
// is not finite is null). Objects keep their members in ascending key order; a
// key given twice keeps the later value.
#include <cmath>
#include <iterator>
#include <map>

#include "corvane/config/read.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::config {
namespace {

constexpr std::string_view kAnyJson = "any valid JSON value";

Status convert(ReadContext& cx, const Node* node, Json& out);

Status convert_key(ReadContext& cx, const Node* node, std::string& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* k = *r;
    if (k->has_custom_tag()) return Err{cx.invalid_type(k, kAnyJson)};
    if (cx.flavor() == Flavor::Yaml && k->yaml_scalar) {
        out = k->raw;
        return {};
    }
    if (k->kind == NodeKind::String) {
        out = k->text;
        return {};
    }
    return Err{cx.invalid_type(k, "a string key")};
}

Status convert(ReadContext& cx, const Node* node, Json& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (n->has_custom_tag()) return Err{cx.invalid_type(n, kAnyJson)};
    switch (n->kind) {
        case NodeKind::Null:
            out = nullptr;
            return {};
        case NodeKind::Bool:
            out = n->boolean;
            return {};
        case NodeKind::Int:
            if (n->integer.fits(64, true)) {
                out = n->integer.to_i64();
            } else if (n->integer.fits(64, false)) {
                out = n->integer.to_u64();
            } else {
                return Err{cx.invalid_value(n, "a 64-bit integer")};
            }
            return {};
        case NodeKind::Float:
            if (std::isfinite(n->number)) {
                out = n->number;
            } else {
                out = nullptr;
            }
            return {};
        case NodeKind::Char: {
            std::string s;
            util::append_utf8(s, n->character);
            out = s;
            return {};
        }
        case NodeKind::String:
            out = n->text;
            return {};
        case NodeKind::Bytes:
        case NodeKind::Opaque:
        case NodeKind::Alias:
            return Err{cx.invalid_type(n, kAnyJson)};
        case NodeKind::Seq: {
            if (auto st = cx.enter(n); !st) return st;
            out = Json::array();
            for (std::size_t i = 0; i < n->items.size(); ++i) {
                cx.push(i);
                Json item;
                if (auto st = convert(cx, n->items[i], item); !st) return st;
                out.push_back(std::move(item));
                cx.pop();
            }
            cx.leave();
            return {};
        }
        case NodeKind::Map: {
            if (auto st = cx.enter(n); !st) return st;
            std::map<std::string, Json> members;
            for (const auto& [key, value] : n->entries) {
                std::string name;
                if (auto st = convert_key(cx, key, name); !st) return st;
                cx.push(name);
                const bool was_secret = cx.secret();
                for (std::string_view key : cx.rules().secret_keys)
                    if (key == name) cx.set_secret(true);
                Json item;
                Status st = convert(cx, value, item);
                cx.set_secret(was_secret);
                if (!st) return st;
                members[name] = std::move(item);
                cx.pop();
            }
            // The keys are sorted and unique: the members go in as they
            // stand, without the object's insert looking through earlier keys.
            out = Json::object_t(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
            cx.leave();
            return {};
        }
    }
    return Err{cx.invalid_type(n, kAnyJson)};
}

}  // namespace

Status read_json(ReadContext& cx, const Node* node, Json& out) { return convert(cx, node, out); }

}  // namespace corvane::config
