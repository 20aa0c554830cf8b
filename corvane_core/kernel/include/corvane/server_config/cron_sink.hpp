#pragma once
// Where the result of an unattended run goes: one sink of a kind that the
// area serving it registers. A sink is written as a map that carries its
// kind's name under the key "type", the kind's own keys beside it (or a
// list: the name, then the kind's values in declared order); the body is
// read from buffered values whatever the surrounding input (tagged.hpp).
//
// The job holds the sink as its kind and the kind's own record; the record,
// its declaration and its delivery live in the area that delivers it, which
// names the kind in a static member of the record,
//
//     struct WebhookSink {
//         std::string url;
//         static const config::CronSinkKind& sink_kind();  // defined by CORVANE_CRON_SINK_KIND
//     };
//
// and registers it (register_cron_sink_kind) when the program starts. A
// record converts to a CronSink; `sink.get_if<WebhookSink>()` reaches it.
#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::script {
class Value;
}

namespace corvane::config {

class ReadContext;
struct Node;
struct TaggedBody;
struct WriteOptions;

template <class T>
struct Describe;
template <class T>
struct ValueReader;
template <class T>
struct ValueWriter;
template <class T>
struct TextWriter;

// One sink's record, of the type its kind declares.
class CronSinkValue {
public:
    virtual ~CronSinkValue() = default;
    virtual std::unique_ptr<CronSinkValue> clone() const = 0;
};

template <class V>
class CronSinkOf final : public CronSinkValue {
public:
    explicit CronSinkOf(V v) : value(std::move(v)) {}
    V value;
    std::unique_ptr<CronSinkValue> clone() const override { return std::make_unique<CronSinkOf>(*this); }
};

// What the reader and the writers do with one kind of sink.
struct CronSinkKind {
    std::string_view tag;  // the value of "type"
    int rank = 0;          // kinds are listed in ascending rank (an unknown kind's message names them so)
    // The kind's record from the body of a tagged value (its entries or its values after the tag).
    Result<void, ConfigError> (*read)(ReadContext& cx, const Node* at, const TaggedBody& body,
                                      std::unique_ptr<CronSinkValue>& out);
    // The record's keys added to `out` (which holds "type"), in declared order.
    Json (*write)(const CronSinkValue& value, const WriteOptions& options, Json out);
    // The record's keys appended as JSON text inside the open object, after "type".
    void (*append_text)(std::string& out, const CronSinkValue& value, const WriteOptions& options);
    bool (*equal)(const CronSinkValue& a, const CronSinkValue& b);
};

// Registers a kind that lives as long as the program. A second kind of the
// same tag is refused: the first stays and the call returns false.
bool register_cron_sink_kind(const CronSinkKind& kind);
// The registered kinds in ascending rank (then tag).
const std::vector<const CronSinkKind*>& cron_sink_kinds();
const CronSinkKind* find_cron_sink_kind(std::string_view tag);

template <class V>
concept CronSinkRecord = requires {
    { V::sink_kind() } -> std::same_as<const CronSinkKind&>;
};

class CronSink {
public:
    CronSink() = default;
    template <CronSinkRecord V>
    CronSink(V value)  // NOLINT(google-explicit-constructor): a kind's record is a sink
        : kind_(&V::sink_kind()), value_(std::make_unique<CronSinkOf<V>>(std::move(value))) {}
    CronSink(const CronSinkKind& kind, std::unique_ptr<CronSinkValue> value)
        : kind_(&kind), value_(std::move(value)) {}
    CronSink(const CronSink& other);
    CronSink& operator=(const CronSink& other);
    CronSink(CronSink&&) noexcept = default;
    CronSink& operator=(CronSink&&) noexcept = default;
    ~CronSink() = default;

    // The kind; null for a sink that was never read or set.
    const CronSinkKind* kind() const { return kind_; }
    std::string_view tag() const { return kind_ ? kind_->tag : std::string_view{}; }
    const CronSinkValue* value() const { return value_.get(); }

    template <CronSinkRecord V>
    bool holds() const {
        return kind_ == &V::sink_kind();
    }
    template <CronSinkRecord V>
    const V* get_if() const {
        return holds<V>() ? &static_cast<const CronSinkOf<V>&>(*value_).value : nullptr;
    }
    template <CronSinkRecord V>
    V* get_if() {
        return holds<V>() ? &static_cast<CronSinkOf<V>&>(*value_).value : nullptr;
    }

    // The place of a kind's tag (exact, case-sensitive) among the registered
    // kinds, or the unknown-variant message listing their tags.
    static Result<std::size_t, std::string> deserialize_variant(std::string_view tag);

    // One sink from JSON text, a JSON value or a script value.
    static Result<CronSink, ConfigError> from_json_text(std::string_view text);
    static Result<CronSink, ConfigError> from_json_value(const Json& value);
    static Result<CronSink, ConfigError> from_dynamic(const script::Value& value);

    // The JSON value form ("type" and the kind's keys, in ascending key
    // order once written); an e-mail sink's SMTP password is blanked.
    Json serialize() const;

    friend bool operator==(const CronSink& a, const CronSink& b);

private:
    const CronSinkKind* kind_ = nullptr;
    std::unique_ptr<CronSinkValue> value_;
};

// Read as an internally tagged union ("internally tagged enum CronSink" in
// failures); written with "type" first, then the kind's keys in declared order.
template <>
struct Describe<CronSink> {
    static constexpr std::string_view name = "CronSink";
};

template <>
struct ValueReader<CronSink> {
    static Result<void, ConfigError> read(ReadContext& cx, const Node* node, CronSink& out);
};

template <>
struct ValueWriter<CronSink> {
    static constexpr bool by_declaration = true;
    static Json write(const CronSink& value, const WriteOptions& options);
};

template <>
struct TextWriter<CronSink> {
    static void append(std::string& out, const CronSink& value, const WriteOptions& options);
};

}  // namespace corvane::config
