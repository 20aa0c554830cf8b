#pragma once
// Row collection for typed queries: read fixed columns of every row, skip a
// row that does not read (NULL where a value is needed, a value of another
// kind), and never fail. An error while fetching ends the rows quietly.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/duckdb/query_result.hpp"

namespace corvane::duckdb {

struct FaqRow {
    std::string agent;
    std::string question;
    std::string answer;
};

struct IdContentRow {
    std::int64_t id = 0;
    std::string content;
};

struct MemoryRow {
    std::int64_t id = 0;
    std::string content;
    double importance = 0.0;
    std::optional<std::string> created_at;
};

struct FeedbackRow {
    std::string key;
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t other = 0;
};

// Column 0 as text.
std::vector<std::string> collect_text_rows(QueryResult& rows);
// Column 0 as a 64-bit integer.
std::vector<std::int64_t> collect_id_rows(QueryResult& rows);
// Columns 0..2 as text.
std::vector<FaqRow> collect_faq_rows(QueryResult& rows);
// Column 0 integer, column 1 text.
std::vector<IdContentRow> collect_id_content_rows(QueryResult& rows);
// Column 0 integer, 1 text, 2 float, 3 optional text.
std::vector<MemoryRow> collect_memory_rows(QueryResult& rows);
// Column 0 text, columns 1..3 integers.
std::vector<FeedbackRow> collect_feedback_rows(QueryResult& rows);

}  // namespace corvane::duckdb
