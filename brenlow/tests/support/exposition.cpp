/*
 * Reads a metrics text line by line and collects samples, types, help texts and broken rules in
 * one Exposition. Comment lines declare families, and sample lines are then matched to a family
 * declared above them, so the order of lines matters. Rules on a single line or on order are
 * checked while reading; a missing HELP and the histogram rules wait until the whole text is in. A
 * broken rule is recorded as text and reading goes on with the next line.
 */
#include "support/exposition.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

namespace brenlow::testkit {
namespace {

bool exposed_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
bool exposed_name_char(char c) { return exposed_name_start(c) || std::isdigit(static_cast<unsigned char>(c)); }

bool exposed_metric_name(const std::string& s) {
    if (s.empty() || !exposed_name_start(s[0])) return false;
    for (char c : s)
        if (!exposed_name_char(c)) return false;
    return true;
}

// Stricter than a metric name: "a:b" and "__a" pass there but fail here.
bool exposed_label_name(const std::string& s) {
    if (s.empty() || s[0] == ':' || !exposed_name_start(s[0]) || s.starts_with("__")) return false;
    for (char c : s)
        if (c == ':' || !exposed_name_char(c)) return false;
    return true;
}

// Parses a sample value or a bucket bound; the whole string must be used up, so "12x" gives
// nothing while "1e3" gives 1000.
std::optional<double> exposed_number(const std::string& s) {
    if (s == "+Inf") return HUGE_VAL;
    if (s == "-Inf") return -HUGE_VAL;
    if (s == "NaN") return std::nan("");
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    // strtod also takes "inf", "nan" and hexadecimal forms, which the format does not.
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return std::nullopt;
    return v;
}

// Labels sit in a sorted map, so {a="1",b="2"} and {b="2",a="1"} give the same key and count as
// one series.
std::string exposed_series_key(const ExposedSample& s) {
    std::string key = s.name;
    for (const auto& [k, v] : s.labels) key += "\x1f" + k + "=" + v;
    return key;
}

// The state of one pass over a text. It is fed line by line in text order, since current, ended
// and sampled describe what has come so far.
struct ExpositionReader {
    Exposition out;
    std::string current;          // the family whose lines come now
    std::set<std::string> ended;  // families another one followed
    std::set<std::string> series;
    std::set<std::string> sampled;  // families with samples already
    std::size_t line_no = 0;

    // Only records the problem; whether the line is still used depends on the caller, which
    // returns at once when it can't make sense of the rest.
    void error(const std::string& what, const std::string& line) {
        out.errors.push_back("line " + std::to_string(line_no) + ": " + what + ": " + line);
    }

    // Notes a change of family. For lines of families a, b, a, the second line puts a into ended,
    // and the third is reported because a comes back after b.
    void enter(const std::string& family, const std::string& line) {
        if (family == current) return;
        if (ended.contains(family)) error("the lines of family " + family + " are not together", line);
        if (!current.empty()) ended.insert(current);
        current = family;
    }

    // The family a sample's name belongs to, or nothing.
    std::optional<std::string> family_of(const std::string& name) const {
        // A name declared by itself wins over the suffix rule: with a TYPE for both "x" and
        // "x_sum", the sample "x_sum" belongs to "x_sum". Without its own TYPE it belongs to "x"
        // if that is a histogram or summary; "x_bucket" is accepted for a histogram only.
        if (out.types.contains(name)) return name;
        for (const char* suffix : {"_bucket", "_sum", "_count"}) {
            const std::string s = suffix;
            if (!name.ends_with(s)) continue;
            const std::string base = name.substr(0, name.size() - s.size());
            auto it = out.types.find(base);
            if (it == out.types.end()) continue;
            if (it->second == "histogram" || (it->second == "summary" && s != "_bucket")) return base;
        }
        return std::nullopt;
    }

    // Handles a line that starts with "#". Misplaced or repeated HELP and TYPE lines are reported
    // but still stored, the later one replacing the earlier.
    void comment(const std::string& line) {
        std::istringstream in(line.substr(1));
        std::string kind;
        in >> kind;
        if (kind != "HELP" && kind != "TYPE") return;  // any other comment is free
        std::string name;
        in >> name;
        if (!exposed_metric_name(name)) return error("a " + kind + " line names no metric", line);
        std::string rest;
        std::getline(in, rest);
        // Just the one separating blank goes; further blanks belong to the help text, and would
        // make a type name unknown.
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        enter(name, line);
        if (sampled.contains(name)) error(kind + " after the family's samples", line);
        if (kind == "TYPE") {
            if (out.types.contains(name)) error("a second TYPE of " + name, line);
            static const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};
            if (!kTypes.contains(rest)) error("no such type", line);
            // An unknown type is stored too, so the family's samples still find it and don't each
            // add a second error.
            out.types[name] = rest;
            return;
        }
        if (out.help.contains(name)) error("a second HELP of " + name, line);
        std::string text;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] != '\\') {
                text += rest[i];
                continue;
            }
            // A backslash needs a character after it. The text a\\b with two backslashes is stored
            // with one, and a backslash before n becomes a line feed.
            if (i + 1 == rest.size()) return error("a HELP text ends in a backslash", line);
            const char e = rest[++i];
            if (e == '\\')
                text += '\\';
            else if (e == 'n')
                text += '\n';
            else
                return error("a HELP text escapes what it may not", line);
        }
        out.help[name] = text;
    }

    // Parses name, optional labels, value and optional timestamp with i as the read position. A
    // syntax error drops the line, so it never reaches out.samples; a broken rule about order,
    // repetition or counters is reported and the sample is kept.
    void sample(const std::string& line) {
        ExposedSample s;
        std::size_t i = 0;
        while (i < line.size() && line[i] != '{' && line[i] != ' ') s.name += line[i++];
        if (!exposed_metric_name(s.name)) return error("no metric name", line);
        if (i < line.size() && line[i] == '{') {
            ++i;
            while (i < line.size() && line[i] != '}') {
                std::string key;
                while (i < line.size() && line[i] != '=') key += line[i++];
                if (!exposed_label_name(key)) return error("no label name: '" + key + "'", line);
                // Here i stands on the "=" or at the end of the line. In a="x" the next character
                // is the opening quote, and the step of 2 lands on x.
                if (i + 1 >= line.size() || line[i + 1] != '"') return error("a label value is not quoted", line);
                i += 2;
                std::string value;
                bool closed = false;
                // Braces, commas and blanks inside the quotes are plain text here; only an
                // unescaped quote ends the value, and i is then just past it.
                while (i < line.size()) {
                    const char c = line[i++];
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    if (c != '\\') {
                        value += c;
                        continue;
                    }
                    // A backslash as the line's last character leaves closed false, so it is
                    // reported as a value that does not end.
                    if (i == line.size()) break;
                    const char e = line[i++];
                    if (e == '\\')
                        value += '\\';
                    else if (e == '"')
                        value += '"';
                    else if (e == 'n')
                        value += '\n';
                    else
                        return error("a label value escapes what it may not", line);
                }
                if (!closed) return error("a label value does not end", line);
                if (s.labels.contains(key)) return error("label " + key + " twice", line);
                s.labels[key] = value;
                // A comma before the closing brace is accepted: after {a="1",} the outer loop sees
                // "}" and stops.
                if (i < line.size() && line[i] == ',') ++i;
                else if (i < line.size() && line[i] != '}') return error("labels not separated by commas", line);
            }
            if (i == line.size()) return error("the labels do not end", line);
            ++i;
        }
        if (i >= line.size() || line[i] != ' ') return error("no blank before the value", line);
        // Extraction leaves missing parts empty, so "m 5" has no timestamp and "m 5 10 x" puts "x"
        // into more, which is an error.
        std::istringstream in(line.substr(i));
        std::string value;
        std::string timestamp;
        std::string more;
        in >> value >> timestamp >> more;
        const auto v = exposed_number(value);
        if (!v) return error("no value", line);
        if (!timestamp.empty() && timestamp.find_first_not_of("-0123456789") != std::string::npos)
            return error("the timestamp is no integer", line);
        if (!more.empty()) return error("more after the timestamp", line);
        s.value = *v;
        const auto family = family_of(s.name);
        // The family must be known by now, so a TYPE line that follows its samples does not help
        // them.
        if (!family) return error("a sample of a family without TYPE", line);
        enter(*family, line);
        sampled.insert(*family);
        if (!series.insert(exposed_series_key(s)).second) error("the series comes twice", line);
        const std::string& type = out.types[*family];
        if (type == "counter") {
            if (!s.name.ends_with("_total")) error("a counter's name does not end in _total", line);
            // NaN needs its own test, as it compares false with zero.
            if (std::isnan(s.value) || s.value < 0) error("a counter below zero", line);
        }
        out.samples.push_back(std::move(s));
    }

    // Each histogram's buckets, per set of its other labels.
    void check_histograms() {
        for (const auto& [family, type] : out.types) {
            if (type != "histogram") continue;
            // Keyed by the labels other than "le", so each label set of a family is checked as a
            // histogram of its own.
            std::map<std::string, std::vector<std::pair<double, double>>> buckets;
            std::map<std::string, double> counts;
            std::set<std::string> sums;
            for (const auto& s : out.samples) {
                // Without "le" and the name, the bucket, count and sum of one label set share a
                // key: lat_bucket{le="1",r="a"} and lat_count{r="a"} meet under r=a.
                ExposedSample rest = s;
                rest.labels.erase("le");
                rest.name.clear();
                const std::string key = exposed_series_key(rest);
                if (s.name == family + "_bucket") {
                    auto le = s.labels.find("le");
                    const auto bound = le == s.labels.end() ? std::nullopt : exposed_number(le->second);
                    if (!bound) {
                        out.errors.push_back(family + ": a bucket without its bound");
                        continue;
                    }
                    buckets[key].emplace_back(*bound, s.value);
                } else if (s.name == family + "_count") {
                    counts[key] = s.value;
                } else if (s.name == family + "_sum") {
                    sums.insert(key);
                }
            }
            if (buckets.empty()) out.errors.push_back(family + ": a histogram without buckets");
            for (const auto& [key, list] : buckets) {
                // Buckets are compared in the order of the text: bounds must rise strictly and
                // counts may not fall. Bounds 0.1, 0.5, +Inf with counts 2, 5, 5 pass; counts 2,
                // 1, 5 are reported. The negated comparison also catches a NaN bound.
                for (std::size_t i = 1; i < list.size(); ++i)
                    if (!(list[i].first > list[i - 1].first) || list[i].second < list[i - 1].second)
                        out.errors.push_back(family + ": the buckets do not grow");
                // The count is compared only when the last bound is infinite, so a missing +Inf
                // bucket gives one error and not two.
                if (list.empty() || !std::isinf(list.back().first))
                    out.errors.push_back(family + ": the last bucket is not +Inf");
                else if (!counts.contains(key) || counts[key] != list.back().second)
                    out.errors.push_back(family + ": the +Inf bucket is not the count");
                if (!sums.contains(key)) out.errors.push_back(family + ": no sum");
            }
        }
    }
};

}  // namespace

// The label maps must be equal: asking for {a="1"} does not find a series that also has b. If a
// series came twice, the first one is returned.
std::optional<double> Exposition::value(const std::string& name, const std::map<std::string, std::string>& labels) const {
    for (const auto& s : samples)
        if (s.name == name && s.labels == labels) return s.value;
    return std::nullopt;
}

std::vector<ExposedSample> Exposition::all(const std::string& name) const {
    std::vector<ExposedSample> out;
    for (const auto& s : samples)
        if (s.name == name) out.push_back(s);
    return out;
}

Exposition read_exposition(const std::string& text) {
    ExpositionReader r;
    // An empty text passes, and a last line without its line feed is reported here but still read
    // below.
    if (!text.empty() && text.back() != '\n') r.out.errors.push_back("the text does not end with a line feed");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        ++r.line_no;
        if (line.empty()) continue;
        if (line[0] == '#')
            r.comment(line);
        else
            r.sample(line);
    }
    // Works from the types, so a family with HELP alone is not reported.
    for (const auto& [name, type] : r.out.types)
        if (!r.out.help.contains(name)) r.out.errors.push_back(name + ": no HELP");
    // Needs all samples, since a histogram's sum and count may come after its buckets.
    r.check_histograms();
    return r.out;
}

}  // namespace brenlow::testkit
