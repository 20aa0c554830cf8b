#pragma once
// The one failure type of every configuration reader: what went wrong, where
// in the document (key path, line and column) and in which file.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::config {

// A position in a text, counted from 1; line 0 means "no position".
struct Mark {
    std::size_t line = 0;
    std::size_t column = 0;
    bool known() const { return line != 0; }
    friend bool operator==(const Mark&, const Mark&) = default;
};

struct ConfigError {
    std::string message;  // "missing field `name`", "invalid type: ..., expected ..."
    std::string path;     // "jobs[0].notify[1]"; empty at the top of the document
    Mark mark;            // where the problem lies, when the input has positions
    std::string file;     // the file that was read, when the caller named one
    std::string note;     // more context after the position ("while parsing a block mapping at ...")
    // A value past a bound the reader keeps (an identifier's length): the
    // request is refused for its size, not for its shape.
    bool over_limit = false;

    // "file: path: message at line L column C, note", each part present only when known.
    std::string text() const;
};

// A failure text without the "<file>: " that a reader puts first when it was
// given the file, for a line that names the file itself: the path then stands
// once in it. Any other text comes back as it is.
std::string_view without_file(std::string_view text, std::string_view file);

inline ConfigError make_error(std::string message, Mark mark = {}) {
    ConfigError e;
    e.message = std::move(message);
    e.mark = mark;
    return e;
}

}  // namespace corvane::config
