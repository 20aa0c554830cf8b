// Splitting an `execute` text into statements.
#include "corvane/util/text.hpp"
#include "corvane_tools/sql/sql_tool.hpp"

namespace corvane::tools::sql_tool {
namespace {

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The tag of a dollar quote that starts at `at` ("$$" or "$tag$"), or nothing.
std::optional<std::string_view> dollar_tag(std::string_view s, std::size_t at) {
    std::size_t i = at + 1;
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') return std::nullopt;  // a parameter such as $1
    while (i < s.size() && ident_char(s[i]) && s[i] != '$') ++i;
    if (i >= s.size() || s[i] != '$') return std::nullopt;
    return s.substr(at, i - at + 1);
}

}  // namespace

std::vector<std::string> split_statements(std::string_view sql, sql_client::Backend backend) {
    const bool mysql = backend == sql_client::Backend::Mysql;
    std::vector<std::string> out;
    std::string piece;
    bool meaningful = false;  // the piece holds more than white space and comments
    auto finish = [&] {
        if (meaningful) {
            const std::string_view t = util::trim_unicode(piece);
            if (!t.empty()) out.emplace_back(t);
        }
        piece.clear();
        meaningful = false;
    };
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
        if (c == ';') {
            finish();
            ++i;
            continue;
        }
        const std::size_t start = i;
        bool comment = false;
        if (c == '-' && next == '-' && (!mysql || i + 2 >= sql.size() || sql[i + 2] == ' ' || sql[i + 2] == '\t' ||
                                        sql[i + 2] == '\n' || sql[i + 2] == '\r')) {
            i = sql.find('\n', i);
            if (i == std::string_view::npos) i = sql.size();
            comment = true;
        } else if (c == '#' && mysql) {
            i = sql.find('\n', i);
            if (i == std::string_view::npos) i = sql.size();
            comment = true;
        } else if (c == '/' && next == '*') {
            // PostgreSQL's block comments nest; MySQL's do not.
            int depth = 1;
            i += 2;
            while (i < sql.size() && depth > 0) {
                if (!mysql && sql[i] == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
                    ++depth;
                    i += 2;
                } else if (sql[i] == '*' && i + 1 < sql.size() && sql[i + 1] == '/') {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            }
            comment = true;
        } else if (c == '\'' || c == '"' || (c == '`' && mysql)) {
            // A string, or a quoted identifier; a doubled quote stays inside.
            // Backslashes escape in MySQL's strings and in PostgreSQL's E'...'.
            const bool e_string = !mysql && c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                                  (i < 2 || !ident_char(sql[i - 2]));
            const bool backslashes = (mysql && c != '`') || e_string;
            ++i;
            while (i < sql.size()) {
                if (backslashes && sql[i] == '\\') {
                    i += 2;
                    continue;
                }
                if (sql[i] == c) {
                    if (i + 1 < sql.size() && sql[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        } else if (c == '$' && !mysql && (i == 0 || !ident_char(sql[i - 1]))) {
            if (auto tag = dollar_tag(sql, i)) {
                const std::size_t close = sql.find(*tag, i + tag->size());
                i = close == std::string_view::npos ? sql.size() : close + tag->size();
            } else {
                ++i;
            }
        } else {
            ++i;
        }
        i = std::min(i, sql.size());
        const std::string_view span = sql.substr(start, i - start);
        if (!comment && !util::trim_unicode(span).empty()) meaningful = true;
        piece.append(span);
    }
    finish();
    return out;
}

}  // namespace corvane::tools::sql_tool
