/*
 * Builds a metrics page as text in one growing string, out_. A family call writes the HELP and
 * TYPE lines; the sample calls and histogram append value lines, and for those series writes the
 * name, the labels and the blank before the number. Calls are written out in the order they come,
 * so a caller has to open a family before it adds the samples that belong to it.
 */
#include "brenlow/server/metrics_text.hpp"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

namespace brenlow::server {
namespace {

// A HELP text: backslash and line feed escaped; a label value: the double
// quote too.
void append_escaped(std::string& out, std::string_view text, bool quote) {
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (quote && c == '"')
            out += "\\\"";
        else
            out += c;
    }
}

void append_number(std::string& out, double value) {
    // Handled apart because fmt would print "nan" and "inf", while the metrics text format spells
    // them "NaN", "+Inf" and "-Inf".
    if (std::isnan(value))
        out += "NaN";
    else if (std::isinf(value))
        out += value > 0 ? "+Inf" : "-Inf";
    else
        fmt::format_to(std::back_inserter(out), "{}", value);
}

}  // namespace

void MetricsText::family(std::string_view name, std::string_view type, std::string_view help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    append_escaped(out_, help, false);
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
}

void MetricsText::series(std::string_view name, Labels labels, std::string_view extra_name,
                         std::string_view extra_value) {
    out_ += name;
    // Without any label the braces are left out as well, so the line reads `name 5` and not
    // `name{} 5`.
    if (labels.size() == 0 && extra_name.empty()) {
        out_ += ' ';
        return;
    }
    out_ += '{';
    bool first = true;
    auto label = [&](std::string_view key, std::string_view value) {
        if (!first) out_ += ',';
        first = false;
        out_ += key;
        out_ += "=\"";
        append_escaped(out_, value, true);
        out_ += '"';
    };
    for (const auto& [key, value] : labels) label(key, value);
    if (!extra_name.empty()) label(extra_name, extra_value);
    out_ += "} ";
}

void MetricsText::sample(std::string_view name, Labels labels, std::uint64_t value) {
    series(name, labels);
    fmt::format_to(std::back_inserter(out_), "{}\n", value);
}

void MetricsText::sample(std::string_view name, Labels labels, double value) {
    series(name, labels);
    append_number(out_, value);
    out_ += '\n';
}

void MetricsText::histogram(std::string_view name, const double* bounds, const std::uint64_t* buckets,
                            std::size_t bounds_count, double sum) {
    const std::string bucket = std::string(name) + "_bucket";
    std::uint64_t cumulative = 0;
    std::string bound;
    // Runs one step past the bounds, so `buckets` must hold bounds_count + 1 entries, the last for
    // values above the highest bound. The input counts are per bucket, the output is cumulative:
    // bounds 1 and 5 with buckets 2, 3, 4 give le="1" 2, le="5" 5, le="+Inf" 9, and _count repeats
    // the 9.
    for (std::size_t i = 0; i <= bounds_count; ++i) {
        cumulative += buckets[i];
        bound.clear();
        if (i < bounds_count)
            append_number(bound, bounds[i]);
        else
            bound = "+Inf";
        series(bucket, {}, "le", bound);
        fmt::format_to(std::back_inserter(out_), "{}\n", cumulative);
    }
    sample(std::string(name) + "_sum", {}, sum);
    sample(std::string(name) + "_count", {}, cumulative);
}

}  // namespace brenlow::server
