#pragma once
// The reading and writing functions of a kind of cron sink (cron_sink.hpp),
// made from its record's declaration (describe.hpp): included by the one
// source of the area that defines the record's kind.
//
//     CORVANE_CRON_SINK_KIND(brenlow::outbound::WebhookSink, "webhook", 10)
//
// defines `WebhookSink::sink_kind()`; the area registers that kind
// (register_cron_sink_kind) when the program starts.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/config/read.hpp"
#include "corvane/config/tagged.hpp"
#include "corvane/config/write_text.hpp"
#include "corvane/config/write_value.hpp"
#include "corvane/server_config/cron_sink.hpp"

namespace corvane::config {

template <DescribedStruct V>
struct CronSinkKindOf {
    static Result<void, ConfigError> read(ReadContext& cx, const Node* at, const TaggedBody& body,
                                          std::unique_ptr<CronSinkValue>& out) {
        V value{};
        Status st = body.list ? read_items<V>(cx, at, body.items, value) : read_entries<V>(cx, at, body.entries, value);
        if (!st) return st;
        out = std::make_unique<CronSinkOf<V>>(std::move(value));
        return {};
    }
    static Json write(const CronSinkValue& value, const WriteOptions& options, Json out) {
        return write_struct(record(value), options, std::move(out));
    }
    static void append_text(std::string& out, const CronSinkValue& value, const WriteOptions& options) {
        append_struct_fields(out, record(value), options, false);
    }
    static bool equal(const CronSinkValue& a, const CronSinkValue& b) { return record(a) == record(b); }

    static CronSinkKind kind(std::string_view tag, int rank) {
        return {tag, rank, &read, &write, &append_text, &equal};
    }

private:
    static const V& record(const CronSinkValue& value) { return static_cast<const CronSinkOf<V>&>(value).value; }
};

}  // namespace corvane::config

#define CORVANE_CRON_SINK_KIND(Record, tag, rank)                                                 \
    const ::corvane::config::CronSinkKind& Record::sink_kind() {                                  \
        static const ::corvane::config::CronSinkKind kind =                                       \
            ::corvane::config::CronSinkKindOf<Record>::kind(tag, rank);                           \
        return kind;                                                                              \
    }
