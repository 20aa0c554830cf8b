#pragma once
// The `.env` file: environment settings that the operator keeps in a file.
// Found in the working directory or the nearest parent folder that has one,
// applied at start-up before anything reads the environment, and never
// overriding a variable that is already set.
//
// Grammar, line by line (CR before LF dropped, a leading UTF-8 BOM skipped):
//   blank lines and lines whose first non-blank character is "#" are ignored;
//   an assignment is [white space] ["export" white space] KEY [ws] "=" [ws] VALUE
//   KEY   starts with an ASCII letter or "_", then letters, digits, "_", "."
//   VALUE pieces joined without separators:
//         unquoted text  (ends at a blank or tab; then only blanks and an
//                         optional "# comment"; a "#" inside the text is text)
//         'single'       (literal; may span lines)
//         "double"       (escapes and substitution; may span lines)
//         \\ \' \" \$ \<blank> give the character, \n a line feed (outside '')
//         $NAME (ASCII letters and digits) or ${ANY} substitute a variable:
//         the environment's value, else the value that an earlier line of
//         the file gave that key (its first one), else the empty text; a "$"
//         followed by anything else disappears.
//   A "#" right after "=" (and white space) is a comment: the value is empty.
// The first malformed line ends the file; the lines before it still apply.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenlow::config {

struct Assignment {
    std::string key;
    std::string value;

    friend bool operator==(const Assignment&, const Assignment&) = default;
};

struct ParseError {
    std::size_t line = 0;  // the physical line (from 1) where the bad statement starts
    std::string reason;    // never quotes the value: it may hold a secret

    friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct Parsed {
    std::vector<Assignment> assignments;  // in file order, up to the first error
    std::optional<ParseError> error;
};

// Looks up a variable for substitution: its value, or nothing when unset.
using EnvFileLookup = std::function<std::optional<std::string>(std::string_view)>;

// Parses the file's text; substitutions read `env` first.
Parsed parse(std::string_view text, const EnvFileLookup& env);

// The `.env` file that applies to `start`: in `start` or the nearest parent
// that has a regular file of that name (a folder named `.env` is passed
// over). Nothing when there is none or the search meets a file-system error
// other than "not found".
std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& start);

// Sets each assigned variable that does not exist yet (through
// platform::set_env); the first assignment of a key is the one that counts.
void apply(const std::vector<Assignment>& assignments);

// Finds the file from `start`, parses it against the process environment
// and applies what parsed. Silent: every failure just ends the load.
void load_env_file(const std::filesystem::path& start);

// load_env_file from the working directory.
void load_env_file();

}  // namespace brenlow::config
