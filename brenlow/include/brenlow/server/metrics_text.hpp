#pragma once
// The Prometheus text exposition format (version 0.0.4), written family by
// family: each family's `# HELP` and `# TYPE` lines once, then its samples,
// label values escaped as the format says (backslash, double quote, line
// feed).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace brenlow::server {

// The Content-Type of the format.
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class MetricsText {
public:
    using Label = std::pair<std::string_view, std::string_view>;
    using Labels = std::initializer_list<Label>;

    // Starts the family `name` of `type` ("counter", "gauge", "histogram").
    void family(std::string_view name, std::string_view type, std::string_view help);
    // One sample of the family begun last: `name` is the family's, or for a
    // histogram its `_bucket`, `_sum` or `_count` series.
    void sample(std::string_view name, Labels labels, std::uint64_t value);
    void sample(std::string_view name, Labels labels, double value);
    // A histogram's samples from its buckets (not cumulative), their upper
    // bounds (one fewer: the last bucket is +Inf) and their sum.
    void histogram(std::string_view name, const double* bounds, const std::uint64_t* buckets, std::size_t bounds_count,
                   double sum);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void series(std::string_view name, Labels labels, std::string_view extra_name = {},
                std::string_view extra_value = {});

    std::string out_;
};

}  // namespace brenlow::server
