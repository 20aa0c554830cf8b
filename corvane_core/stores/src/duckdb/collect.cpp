#include "corvane/duckdb/collect.hpp"

namespace corvane::duckdb {
namespace {

// Calls `read` for each row; rows for which it gives nothing are skipped.
template <class Row, class Read>
std::vector<Row> collect(QueryResult& rows, Read&& read) {
    std::vector<Row> out;
    out.reserve(4);
    while (rows.next())
        if (std::optional<Row> row = read(rows)) out.push_back(std::move(*row));
    return out;
}

}  // namespace

std::vector<std::string> collect_text_rows(QueryResult& rows) {
    return collect<std::string>(rows, [](QueryResult& r) -> std::optional<std::string> {
        auto t = r.text(0);
        if (!t.ok()) return std::nullopt;
        return std::move(t.value());
    });
}

std::vector<std::int64_t> collect_id_rows(QueryResult& rows) {
    return collect<std::int64_t>(rows, [](QueryResult& r) -> std::optional<std::int64_t> {
        auto v = r.i64(0);
        if (!v.ok()) return std::nullopt;
        return v.value();
    });
}

std::vector<FaqRow> collect_faq_rows(QueryResult& rows) {
    return collect<FaqRow>(rows, [](QueryResult& r) -> std::optional<FaqRow> {
        auto a = r.text(0);
        auto q = r.text(1);
        auto ans = r.text(2);
        if (!a.ok() || !q.ok() || !ans.ok()) return std::nullopt;
        return FaqRow{std::move(a.value()), std::move(q.value()), std::move(ans.value())};
    });
}

std::vector<IdContentRow> collect_id_content_rows(QueryResult& rows) {
    return collect<IdContentRow>(rows, [](QueryResult& r) -> std::optional<IdContentRow> {
        auto id = r.i64(0);
        auto content = r.text(1);
        if (!id.ok() || !content.ok()) return std::nullopt;
        return IdContentRow{id.value(), std::move(content.value())};
    });
}

std::vector<MemoryRow> collect_memory_rows(QueryResult& rows) {
    return collect<MemoryRow>(rows, [](QueryResult& r) -> std::optional<MemoryRow> {
        auto id = r.i64(0);
        auto content = r.text(1);
        auto importance = r.f64(2);
        auto created = r.opt_text(3);
        if (!id.ok() || !content.ok() || !importance.ok() || !created.ok()) return std::nullopt;
        return MemoryRow{id.value(), std::move(content.value()), importance.value(), std::move(created.value())};
    });
}

std::vector<FeedbackRow> collect_feedback_rows(QueryResult& rows) {
    return collect<FeedbackRow>(rows, [](QueryResult& r) -> std::optional<FeedbackRow> {
        auto key = r.text(0);
        auto likes = r.i64(1);
        auto dislikes = r.i64(2);
        auto other = r.i64(3);
        if (!key.ok() || !likes.ok() || !dislikes.ok() || !other.ok()) return std::nullopt;
        return FeedbackRow{std::move(key.value()), likes.value(), dislikes.value(), other.value()};
    });
}

}  // namespace corvane::duckdb
