#include "corvane/server_config/cron_sink.hpp"

#include <algorithm>

#include "corvane/config/read.hpp"
#include "corvane/config/tagged.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json_write.hpp"

namespace corvane::config {
namespace {

// The kinds in ascending rank (then tag), and their tags in the same order.
struct Registry {
    std::vector<const CronSinkKind*> kinds;
    std::vector<std::string_view> tags;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

bool register_cron_sink_kind(const CronSinkKind& kind) {
    Registry& r = registry();
    if (find_cron_sink_kind(kind.tag)) return false;
    auto at = std::upper_bound(r.kinds.begin(), r.kinds.end(), &kind, [](const CronSinkKind* a, const CronSinkKind* b) {
        return a->rank != b->rank ? a->rank < b->rank : a->tag < b->tag;
    });
    r.kinds.insert(at, &kind);
    r.tags.clear();
    for (const CronSinkKind* k : r.kinds) r.tags.push_back(k->tag);
    return true;
}

const std::vector<const CronSinkKind*>& cron_sink_kinds() { return registry().kinds; }

const CronSinkKind* find_cron_sink_kind(std::string_view tag) {
    for (const CronSinkKind* k : registry().kinds)
        if (k->tag == tag) return k;
    return nullptr;
}

CronSink::CronSink(const CronSink& other)
    : kind_(other.kind_), value_(other.value_ ? other.value_->clone() : nullptr) {}

CronSink& CronSink::operator=(const CronSink& other) {
    if (this != &other) {
        kind_ = other.kind_;
        value_ = other.value_ ? other.value_->clone() : nullptr;
    }
    return *this;
}

bool operator==(const CronSink& a, const CronSink& b) {
    if (a.kind_ != b.kind_) return false;
    if (!a.kind_ || !a.value_ || !b.value_) return a.value_ == b.value_;
    return a.kind_->equal(*a.value_, *b.value_);
}

Result<std::size_t, std::string> CronSink::deserialize_variant(std::string_view tag) {
    return tag_index(tag, registry().tags);
}

Status ValueReader<CronSink>::read(ReadContext& cx, const Node* node, CronSink& out) {
    static const std::string expected = "internally tagged enum " + std::string(Describe<CronSink>::name);
    const Flavor outer = cx.flavor();
    auto n = enter_tagged(cx, node, expected);
    if (!n) return Err{std::move(n.error())};
    const Registry& r = registry();
    auto body = read_tagged_body(cx, *n, kTagKey, r.tags);
    if (!body) return Err{std::move(body.error())};
    const CronSinkKind& kind = *r.kinds[body->index];
    std::unique_ptr<CronSinkValue> value;
    if (auto st = kind.read(cx, *n, *body, value); !st) return st;
    out = CronSink(kind, std::move(value));
    leave_tagged(cx, outer);
    return {};
}

Json ValueWriter<CronSink>::write(const CronSink& value, const WriteOptions& options) {
    if (!value.kind() || !value.value()) return Json(nullptr);
    Json out = Json::object();
    out[std::string(kTagKey)] = std::string(value.tag());
    return value.kind()->write(*value.value(), options, std::move(out));
}

void TextWriter<CronSink>::append(std::string& out, const CronSink& value, const WriteOptions& options) {
    if (!value.kind() || !value.value()) {
        out += "null";
        return;
    }
    out += "{\"";
    out += kTagKey;
    out += "\":";
    util::append_json_string(out, value.tag());
    value.kind()->append_text(out, *value.value(), options);
    out.push_back('}');
}

}  // namespace corvane::config
