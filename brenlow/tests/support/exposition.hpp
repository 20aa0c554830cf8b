#pragma once
// A reader of the Prometheus text exposition format (version 0.0.4) that
// checks the format's rules as it reads, for the tests of /metrics: metric
// and label names, label values with their escapes, one HELP and one TYPE
// per family before its samples, a family's samples together, values (a
// float, +Inf, -Inf, NaN), no series twice; and the project's own rules on
// top: every family has its TYPE, a counter's name ends in `_total` and its
// values are not negative, a histogram's buckets are cumulative up to `+Inf`,
// which equals its `_count`.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenlow::testkit {

struct ExposedSample {
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
};

struct Exposition {
    std::map<std::string, std::string> types;  // family name -> type
    std::map<std::string, std::string> help;   // family name -> text, unescaped
    std::vector<ExposedSample> samples;
    std::vector<std::string> errors;  // each rule a line broke, with the line

    // The value of the series `name` with exactly these labels.
    std::optional<double> value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const;
    // The samples of `name`, whatever their labels.
    std::vector<ExposedSample> all(const std::string& name) const;
};

Exposition read_exposition(const std::string& text);

}  // namespace brenlow::testkit
