// The map of the code (docs/design.md) names what is there: every name it
// puts in backticks is placed in the repository, so a file moved or a type
// renamed without the page fails here, with the line that still names it.
//
// The rules, in order:
// - a path (no blank, holds a `/` or ends in a source extension, does not
//   start with `/`) is a file or folder of the tree, from the root or, as a
//   header is included or a file goes by its name, at the end of a path;
//   `<name>` and `*` stand for any text within one folder name, and a path
//   below `build/` (what the scripts build) is one the sources name;
// - a C++ name (`Name`, `ns::Name`, `name()`, `Type::member`, `Name<T>`) is
//   a word of the sources; a qualified one is written so in a file, or is a
//   word of a file that declares its qualifier (a namespace, a class, an
//   alias) or lies in a folder of that name (a folder is a namespace);
// - a span with blanks (a declaration, a command line, a header line) is
//   checked word by word, by these rules; `-DNAME=VALUE` names NAME;
// - anything else (a settings key, an event name, a route, a header, a text)
//   stands in the sources or in a table of docs/*.md as it is, `<name>`
//   standing for any text.
// The sources are the .hpp, .cpp, .txt and .cmake files of the components,
// the top CMake files and scripts/.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "docs/docs_support.hpp"

using namespace brenlow::testkit::docs;
namespace fs = std::filesystem;

namespace {
// The names of this file stay apart from those of the files a unity build
// compiles with it.
namespace design_map {

constexpr std::array kSourceExtensions{".cpp", ".hpp", ".h", ".py", ".sh", ".md", ".txt", ".mjs", ".js", ".yaml"};
constexpr std::array kComponents{"corvane_core", "corvane_plugin_host", "corvane_tools", "brenlow"};

bool is_word_char(char c) {
    static const auto table = [] {
        std::array<bool, 256> t{};
        for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = std::isalnum(i) || i == '_';
        return t;
    }();
    return table[static_cast<unsigned char>(c)];
}

std::string from_root(const fs::path& path) { return path.lexically_relative(source_dir()).generic_string(); }

// Every file and folder of the repository (folders end in `/`), without its
// history, what a build made and the installed node packages.
std::vector<std::string> tree_entries() {
    std::vector<std::string> out;
    fs::recursive_directory_iterator it(source_dir()), end;
    for (; it != end; ++it) {
        const std::string name = it->path().filename().string();
        const bool folder = it->is_directory();
        if (folder && (name == ".git" || name == "node_modules" || (it.depth() == 0 && name.starts_with("build")))) {
            it.disable_recursion_pending();
            continue;
        }
        out.push_back(from_root(it->path()) + (folder ? "/" : ""));
    }
    return out;
}

// The sources names are looked for in, one text each.
struct Sources {
    std::vector<std::string> paths;  // from the repository root
    std::vector<std::string> texts;
};

Sources read_sources() {
    Sources out;
    auto add = [&](const fs::path& path) {
        out.paths.push_back(from_root(path));
        out.texts.push_back(read_file(path));
    };
    for (const auto* component : kComponents)
        for (const auto& path : files_below(source_dir() / component)) {
            const auto ext = path.extension();
            if (ext == ".hpp" || ext == ".cpp" || ext == ".txt" || ext == ".cmake") add(path);
        }
    for (const auto& path : files_below(source_dir() / "scripts")) add(path);
    for (const auto& path : files_below(source_dir() / "cmake")) add(path);
    add(source_dir() / "CMakeLists.txt");
    return out;
}

// The rows of every table of docs/*.md.
std::string docs_tables() {
    std::string out;
    for (const auto& path : files_below(docs_dir())) {
        if (path.parent_path() != docs_dir() || path.extension() != ".md") continue;
        for (const auto& line : lines_of(read_file(path)))
            if (line.starts_with("|")) out += line + "\n";
    }
    return out;
}

enum class Kind { path, name, text };

struct Check {
    Kind kind;
    std::string name;  // as the page has it (a word of a span with blanks alone)
    int line;
};

bool looks_like_path(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find("://") != std::string::npos) return false;
    if (name.find('/') != std::string::npos) return true;
    for (const auto* ext : kSourceExtensions)
        if (name.ends_with(ext) && name.size() > std::string_view(ext).size()) return true;
    return false;
}

// `at` past a C++ word (and a `<...>` after it) in `name`; npos if none starts there.
std::size_t past_word(const std::string& name, std::size_t at) {
    if (at < name.size() && name[at] == '~') ++at;
    if (at >= name.size() || !is_word_char(name[at]) || std::isdigit(static_cast<unsigned char>(name[at])))
        return std::string::npos;
    while (at < name.size() && is_word_char(name[at])) ++at;
    if (at < name.size() && name[at] == '<') {
        const auto close = name.find('>', at);
        if (close == std::string::npos || name.find('<', at + 1) < close) return std::string::npos;
        at = close + 1;
    }
    return at;
}

// `Name`, `ns::Name`, `Type::member`, `Name<T>`, each maybe called: `name()`, `NAME(arg)`.
bool is_cxx_name(const std::string& name) {
    std::size_t at = past_word(name, 0);
    while (at != std::string::npos && name.compare(at, 2, "::") == 0) at = past_word(name, at + 2);
    if (at == std::string::npos) return false;
    return at == name.size() || (name[at] == '(' && name.back() == ')');
}

Kind kind_of(const std::string& name) {
    if (looks_like_path(name)) return Kind::path;
    if (is_cxx_name(name)) return Kind::name;
    return Kind::text;
}

// A span with blanks, cut into its words: a blank, a bracket, a comma and
// `&` part them, quotes and a trailing `:` or `;` fall off.
std::vector<std::string> words_of_span(const std::string& span) {
    std::vector<std::string> out;
    std::string word;
    auto flush = [&] {
        while (!word.empty() && std::string_view("'\":;").find(word.back()) != std::string_view::npos) word.pop_back();
        while (!word.empty() && std::string_view("'\"").find(word.front()) != std::string_view::npos) word.erase(0, 1);
        const bool has_letter = std::any_of(word.begin(), word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
        if (has_letter) {
            const auto equals = word.find('=');
            out.push_back(word.starts_with("-D") && equals != std::string::npos ? word.substr(2, equals - 2) : word);
        }
        word.clear();
    };
    for (char c : span) {
        if (std::isspace(static_cast<unsigned char>(c)) || std::string_view("(),&<>*").find(c) != std::string_view::npos)
            flush();
        else
            word += c;
    }
    flush();
    return out;
}

std::vector<Check> checks_of(const std::string& page) {
    std::vector<Check> out;
    const auto lines = lines_of(page);
    bool fenced = false;  // a block of code is an example, not a name
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find("```") != std::string::npos) fenced = !fenced;
        if (fenced || line.find("```") != std::string::npos) continue;
        for (auto open = line.find('`'); open != std::string::npos; open = line.find('`', open + 1)) {
            const auto close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            const std::string span = line.substr(open + 1, close - open - 1);
            open = close;
            const int at = static_cast<int>(i + 1);
            if (span.find_first_of(" \t") == std::string::npos) {
                out.push_back({kind_of(span), span, at});
                continue;
            }
            for (const auto& word : words_of_span(span)) out.push_back({kind_of(word), word, at});
        }
    }
    return out;
}

// Where the `<name>` placeholder at `at` of `text` ends; npos if there is none.
std::size_t placeholder_end(std::string_view text, std::size_t at) {
    if (text[at] != '<') return std::string::npos;
    std::size_t end = at + 1;
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '_')) ++end;
    return end > at + 1 && end < text.size() && text[end] == '>' ? end + 1 : std::string::npos;
}

// The pieces of `name` between its `<name>` placeholders.
std::vector<std::string> literal_pieces(const std::string& name) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < name.size();) {
        const auto end = placeholder_end(name, i);
        if (end == std::string::npos) {
            out.back() += name[i++];
            continue;
        }
        out.emplace_back();
        i = end;
    }
    std::erase_if(out, [](const std::string& piece) { return piece.empty(); });
    return out;
}

// Whether one folder or file name matches one of a pattern, in which `*`
// and `<name>` stand for any text.
bool segment_matches(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return name.empty();
    const auto end = pattern.front() == '*' ? 1 : placeholder_end(pattern, 0);
    if (end == std::string::npos)
        return !name.empty() && name.front() == pattern.front() && segment_matches(pattern.substr(1), name.substr(1));
    for (std::size_t skip = 0; skip <= name.size(); ++skip)
        if (segment_matches(pattern.substr(end), name.substr(skip))) return true;
    return false;
}

std::vector<std::string_view> segments_of(std::string_view path) {
    std::vector<std::string_view> out;
    while (path.ends_with('/')) path.remove_suffix(1);
    for (std::size_t at = 0;;) {
        const auto cut = path.find('/', at);
        out.push_back(path.substr(at, cut - at));
        if (cut == std::string_view::npos) return out;
        at = cut + 1;
    }
}

// Whether the last folders and file of `entry` match `pattern`'s.
bool tail_matches(std::string_view pattern, std::string_view entry) {
    const auto want = segments_of(pattern);
    const auto have = segments_of(entry);
    if (have.size() < want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!segment_matches(want[i], have[have.size() - want.size() + i])) return false;
    return true;
}

class DesignMap {
public:
    DesignMap(std::vector<std::string> entries, Sources sources, std::string tables)
        : entries_(std::move(entries)), sources_(std::move(sources)), tables_(std::move(tables)) {
        for (const auto& entry : entries_) {
            std::string_view path(entry);
            if (path.ends_with('/')) path.remove_suffix(1);
            while (true) {
                path_tails_.insert(std::string(path));
                const auto cut = path.find('/');
                if (cut == std::string_view::npos) break;
                path = path.substr(cut + 1);
            }
        }
        for (const auto& text : sources_.texts) all_ += text + '\n';
    }

    // Records which files hold each of `words` and which declare it (a
    // namespace, a class or an alias of that name), and which of them stand
    // as `a::b` in a file, reading the sources once.
    void index_words(const std::unordered_set<std::string>& words) {
        for (const auto& w : words) {
            const std::string_view key = *words_.insert(w).first;
            files_with_[key];
            declared_in_[key];
        }
        static const std::unordered_set<std::string_view> keywords{"namespace", "class", "struct", "enum",
                                                                   "union",     "using", "concept"};
        for (std::size_t f = 0; f < sources_.texts.size(); ++f) {
            const std::string_view text = sources_.texts[f];
            std::string_view prev;
            std::size_t prev_end = 0;
            bool in_namespace = false;  // the words of `namespace a::b` so far
            for (std::size_t i = 0; i < text.size();) {
                if (!is_word_char(text[i])) {
                    ++i;
                    continue;
                }
                std::size_t j = i;
                while (j < text.size() && is_word_char(text[j])) ++j;
                const std::string_view word = text.substr(i, j - i);
                const std::string_view sep = text.substr(prev_end, i - prev_end);
                const bool blank = !sep.empty() && std::all_of(sep.begin(), sep.end(), [](char c) {
                    return std::isspace(static_cast<unsigned char>(c));
                });
                const bool declared = (blank && keywords.count(prev)) || (in_namespace && sep == "::");
                in_namespace = declared && (prev == "namespace" || in_namespace);
                if (auto found = files_with_.find(word); found != files_with_.end()) {
                    note(found->second, f);
                    if (declared) note(declared_in_.at(word), f);
                    if (sep == "::" && files_with_.count(prev)) qualified_.insert(std::string(prev) + "::" + std::string(word));
                }
                prev = word;
                prev_end = j;
                i = j;
            }
        }
    }

    static void note(std::vector<std::size_t>& files, std::size_t f) {
        if (files.empty() || files.back() != f) files.push_back(f);
    }

    bool placed(const Check& check) const {
        switch (check.kind) {
            case Kind::path: return path_placed(check.name);
            case Kind::name: return name_placed(check.name);
            case Kind::text: return text_placed(check.name);
        }
        return false;
    }

    // The words a C++ name's check needs: its last part and its qualifier.
    static std::vector<std::string> parts_of(const std::string& name) {
        std::string bare;  // without its template arguments, its call and `~`
        int depth = 0;
        for (char c : name.substr(0, name.find('('))) {
            if (c == '<') ++depth;
            else if (c == '>') --depth;
            else if (depth == 0 && c != '~') bare += c;
        }
        std::vector<std::string> parts;
        for (std::size_t at = 0;;) {
            const auto sep = bare.find("::", at);
            parts.push_back(bare.substr(at, sep - at));
            if (sep == std::string::npos) break;
            at = sep + 2;
        }
        return parts;
    }

private:
    bool path_placed(const std::string& name) const {
        std::string path = name;
        while (path.ends_with('/')) path.pop_back();
        if (path.starts_with("build/")) return text_placed(path);
        if (path.find_first_of("<*") == std::string::npos) return path_tails_.count(path) > 0;
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const std::string& entry) { return tail_matches(path, entry); });
    }

    bool name_placed(const std::string& name) const {
        const auto parts = parts_of(name);
        const auto& holders = files_with_.at(parts.back());
        if (parts.size() == 1 || holders.empty()) return !holders.empty();
        const std::string& qualifier = parts[parts.size() - 2];
        if (qualified_.count(qualifier + "::" + parts.back())) return true;
        const auto& declaring = declared_in_.at(qualifier);
        return std::any_of(holders.begin(), holders.end(), [&](std::size_t f) {
            return std::binary_search(declaring.begin(), declaring.end(), f) ||
                   ("/" + sources_.paths[f]).find("/" + qualifier + "/") != std::string::npos;
        });
    }

    bool text_placed(const std::string& text) const {
        const auto pieces = literal_pieces(text);
        auto all_in = [&](const std::string& haystack) {
            return std::all_of(pieces.begin(), pieces.end(),
                               [&](const std::string& p) { return haystack.find(p) != std::string::npos; });
        };
        return !pieces.empty() && (all_in(all_) || all_in(tables_));
    }

    std::vector<std::string> entries_;
    Sources sources_;
    std::string tables_;
    std::string all_;
    std::unordered_set<std::string> path_tails_;
    std::set<std::string> words_;  // the keys below point into it
    std::unordered_map<std::string_view, std::vector<std::size_t>> files_with_;
    std::unordered_map<std::string_view, std::vector<std::size_t>> declared_in_;
    std::unordered_set<std::string> qualified_;  // `a::b` as the sources write it
};

TEST(DocsDesign, EveryNameOfTheMapIsInTheRepository) {
    const auto checks = checks_of(read_file(docs_dir() / "design.md"));
    DesignMap map(tree_entries(), read_sources(), docs_tables());
    std::unordered_set<std::string> words;
    for (const auto& check : checks)
        if (check.kind == Kind::name)
            for (const auto& part : DesignMap::parts_of(check.name)) words.insert(part);
    map.index_words(words);

    std::map<Kind, int> counts;
    std::string unplaced;
    for (const auto& check : checks) {
        ++counts[check.kind];
        if (!map.placed(check)) unplaced += "\n  line " + std::to_string(check.line) + ": `" + check.name + "`";
    }
    // The page is the map of the whole code: far more than a handful of names.
    EXPECT_GT(counts[Kind::path], 200);
    EXPECT_GT(counts[Kind::name], 400);
    EXPECT_TRUE(unplaced.empty()) << "docs/design.md names what the repository does not hold:" << unplaced;
}

// The rules themselves, on names the page could hold.
TEST(DocsDesign, NamesAreSortedByWhatTheyLookLike) {
    const std::vector<std::pair<std::string, Kind>> cases{
        {"corvane/kernel/turn.hpp", Kind::path},
        {"chat.cpp", Kind::path},
        {"scripts/bench/", Kind::path},
        {"<component>/tests/<area>/", Kind::path},
        {"Kernel", Kind::name},
        {"identity::LoginThrottle", Kind::name},
        {"processes()", Kind::name},
        {"server::read_body<T>", Kind::name},
        {"CORVANE_FIELD(member)", Kind::name},
        {"/metrics", Kind::text},
        {"listener.redirect_port", Kind::text},
        {"X-Accel-Buffering:", Kind::text},
        {"conn-<n>", Kind::text},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(kind_of(name), kind) << name;

    const auto words = words_of_span("ctest --test-dir build/test -R 'DocsPages' -DCORVANE_UNITY_BUILD=OFF");
    EXPECT_EQ(words, (std::vector<std::string>{"ctest", "--test-dir", "build/test", "-R", "DocsPages",
                                               "CORVANE_UNITY_BUILD"}));
    EXPECT_EQ(words_of_span("Result<T, E> f(const std::string&)"),
              (std::vector<std::string>{"Result", "T", "E", "f", "const", "std::string"}));
}

TEST(DocsDesign, NamesArePlacedByTheRules) {
    Sources sources;
    sources.paths = {"corvane_core/base/src/identity/throttle.cpp", "brenlow/src/app/serve.cpp"};
    sources.texts = {"struct LoginThrottle {};",
                     "namespace corvane::app { void serve(); } // \"conn-\" + n\nstruct Kernel { void start(); };\n"
                     "void chat::start() {}"};
    DesignMap map({"corvane_core/", "corvane_core/base/", "corvane_core/base/include/corvane/kernel/turn.hpp",
                   "brenlow/src/app/serve.cpp", "brenlow/src/app/"},
                  sources, "| `listener.redirect_port` | 0 |\n");
    map.index_words({"LoginThrottle", "identity", "app", "serve", "Kernel", "chat", "start", "Missing"});
    const std::vector<std::pair<Check, bool>> cases{
        {{Kind::path, "corvane/kernel/turn.hpp", 1}, true},
        {{Kind::path, "serve.cpp", 1}, true},
        {{Kind::path, "brenlow/src/app/", 1}, true},
        {{Kind::path, "brenlow/src/<area>/serve.cpp", 1}, true},
        {{Kind::path, "brenlow/src/*/serve.cpp", 1}, true},
        {{Kind::path, "src/chat/chat.cpp", 1}, false},
        {{Kind::path, "erve.cpp", 1}, false},
        {{Kind::name, "identity::LoginThrottle", 1}, true},  // the qualifier is a folder
        {{Kind::name, "app::serve()", 1}, true},             // the file declares the namespace
        {{Kind::name, "Kernel::start", 1}, true},            // the file declares the type
        {{Kind::name, "chat::start", 1}, true},              // the file writes it so
        {{Kind::name, "chat::serve", 1}, false},             // names `chat`, declares no `chat`
        {{Kind::name, "identity::serve", 1}, false},
        {{Kind::name, "Missing", 1}, false},
        {{Kind::text, "listener.redirect_port", 1}, true},  // a table holds it
        {{Kind::text, "conn-<n>", 1}, true},
        {{Kind::text, "listener.missing_key", 1}, false},
    };
    for (const auto& [check, placed] : cases) EXPECT_EQ(map.placed(check), placed) << check.name;
}

}  // namespace design_map
}  // namespace
