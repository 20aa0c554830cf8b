/*
 * Looks up MIME types for a table of file names and compares each optional answer. Letter case is
 * ignored, an unlisted ending gives nothing, and a name without a dot is itself tried as the
 * extension: "csv" matches, "README" does not.
 */
#include <gtest/gtest.h>

#include "brenlow/telegram/mime.hpp"

namespace {

using brenlow::telegram::mime_for_file;

TEST(TelegramMime, ByExtension) {
    struct Row {
        const char* name;
        std::optional<std::string_view> type;
    };
    const Row rows[] = {
        {"report.PDF", "application/pdf"},
        {"data.JSON", "application/json"},
        {"notes.md", "text/markdown"},
        {"page.Html", "text/html"},
        {"photo.jpeg", "image/jpeg"},
        {"book.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"archive.tar.gz", std::nullopt},
        {"trailing.", std::nullopt},
        {"csv", "text/csv"},
        {"README", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(mime_for_file(row.name), row.type) << row.name;
}

}  // namespace
