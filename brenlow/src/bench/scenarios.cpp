#include "brenlow/bench/scenarios.hpp"

#include <algorithm>

#include "corvane/config/text_file.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::bench {

namespace {

bool begins_http(std::string_view text) { return text.size() >= 4 && text.substr(0, 4) == "http"; }

bool is_stripped(char c) { return c == '!' || c == '(' || c == ')' || c == ',' || c == '.' || c == ';'; }

// The words of the answer that begin with "http" but not with a web scheme.
std::vector<std::string_view> bad_urls(std::string_view answer) {
    std::vector<std::string_view> bad;
    std::size_t i = 0;
    while (i < answer.size()) {
        char32_t c = 0;
        std::size_t len = corvane::util::decode_utf8_at(answer, i, c);
        if (corvane::util::is_unicode_space(c)) {
            i += len;
            continue;
        }
        const std::size_t start = i;
        while (i < answer.size()) {
            len = corvane::util::decode_utf8_at(answer, i, c);
            if (corvane::util::is_unicode_space(c)) break;
            i += len;
        }
        std::string_view word = answer.substr(start, i - start);
        while (!word.empty() && is_stripped(word.front())) word.remove_prefix(1);
        while (!word.empty() && is_stripped(word.back())) word.remove_suffix(1);
        if (begins_http(word) && !word.starts_with("http://") && !word.starts_with("https://")) bad.push_back(word);
    }
    return bad;
}

// The first occurrence of `c` after byte `from`, remembered between calls
// whose `from` never decreases, so that a whole walk scans the text once.
class ForwardFind {
public:
    ForwardFind(std::string_view text, char c) : text_(text), c_(c) {}
    std::size_t after(std::size_t from) {
        // `found_` is the first occurrence after an earlier `from`; while it
        // lies beyond this one it is the answer again, and npos stays npos.
        if (found_ != std::string_view::npos && (!known_ || found_ <= from)) found_ = text_.find(c_, from + 1);
        known_ = true;
        return found_;
    }

private:
    std::string_view text_;
    char c_;
    std::size_t found_ = 0;
    bool known_ = false;
};

}  // namespace

std::size_t count_links(std::string_view answer) {
    // The brackets are single bytes that never occur inside a multi-byte
    // character, so the walk runs over bytes. A link needs four characters,
    // so the walk's "three characters left" bound never decides a count.
    ForwardFind close_bracket(answer, ']');
    ForwardFind close_paren(answer, ')');
    std::size_t links = 0;
    std::size_t pos = 0;
    while (pos + 2 < answer.size()) {
        if (answer[pos] != '[') {
            ++pos;
            continue;
        }
        const std::size_t rb = close_bracket.after(pos);
        if (rb == std::string_view::npos || rb + 1 >= answer.size() || answer[rb + 1] != '(') {
            ++pos;
            continue;
        }
        const std::size_t rp = close_paren.after(rb + 1);
        if (rp == std::string_view::npos) {
            ++pos;
            continue;
        }
        if (begins_http(answer.substr(rb + 2, rp - rb - 2))) ++links;
        pos = rp + 1;
    }
    return links;
}

std::vector<std::string> check_assertions(const Assert& assert_, std::string_view answer) {
    std::vector<std::string> failures;
    if (!assert_.contains.empty()) {
        const std::string lowered = corvane::util::unicode_lower(answer);
        for (const auto& entry : assert_.contains)
            if (lowered.find(corvane::util::unicode_lower(entry)) == std::string::npos)
                failures.push_back("missing: \"" + entry + "\"");
    }
    const std::size_t links = count_links(answer);
    if (links < assert_.min_links)
        failures.push_back("links " + std::to_string(links) + " < " + std::to_string(assert_.min_links));
    if (assert_.min_urls > 0 && links < assert_.min_urls)
        failures.push_back("URLs " + std::to_string(links) + " < " + std::to_string(assert_.min_urls));
    if (assert_.valid_urls) {
        auto bad = bad_urls(answer);
        if (!bad.empty()) {
            std::string text = "bad URLs: [";
            for (std::size_t i = 0; i < bad.size(); ++i) {
                if (i > 0) text += ", ";
                text += corvane::util::debug_quote(bad[i]);
            }
            text += "]";
            failures.push_back(std::move(text));
        }
    }
    return failures;
}

std::string preview(std::string_view text, std::size_t max_chars) {
    std::string_view head = corvane::util::utf8_prefix(text, max_chars);
    if (head.size() == text.size()) return std::string(text);
    return std::string(head) + "...";
}

std::optional<LoadedBench> load_bench_files(const std::filesystem::path& agents_dir, const std::string& agent_dir,
                                            const std::string& template_name) {
    if (agent_dir.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::directory_iterator it(agents_dir / agent_dir / "bench", ec);
    if (ec) return std::nullopt;
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".yaml") files.push_back(it->path());
    }
    // Name order, so that a run plays the same scenarios in the same order everywhere.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    LoadedBench loaded;
    loaded.files = corvane::Json::object();
    bool found = false;
    for (const auto& path : files) {
        auto text = corvane::config::read_utf8_file(path.string());
        if (!text) continue;
        auto file = read_bench_file(*text, path.string());
        if (!file || file->model != template_name) continue;
        found = true;
        std::string name = path.filename().string();
        if (!corvane::util::is_valid_utf8(name)) name.clear();
        loaded.files[name] = *text;
        for (auto& scenario : file->scenarios) loaded.scenarios.push_back(std::move(scenario));
    }
    if (!found) return std::nullopt;
    return loaded;
}

}  // namespace brenlow::bench
