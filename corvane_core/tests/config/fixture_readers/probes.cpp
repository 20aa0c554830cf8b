// Declarations that exercise what no configuration type of this library uses
// yet: a strict structure with a usize key, a union tagged by `op`, and the
// rules tool files are read with.
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "corvane/config/tagged.hpp"
#include "readers.hpp"

namespace {

struct StrictProbe {
    std::string a;
    std::optional<std::uint64_t> count;
};

struct OpProbe {
    struct Add {
        std::int64_t n;
    };
    struct Neg {};
    using Variant = std::variant<Add, Neg>;
    static constexpr std::array<std::string_view, 2> kTags{"add", "neg"};
    Variant value;
};

constexpr corvane::config::ReadRules kProbeRules{
    .range_as_type = true, .enum_expectation = "a YAML tag starting with '!'", .unplaced_start = true};

}  // namespace

namespace corvane::config {

template <>
struct Describe<StrictProbe> {
    static constexpr std::string_view name = "StrictProbe";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("a", &StrictProbe::a, kRequired),
        field("count", &StrictProbe::count).expecting("usize"),
    };
};

template <>
struct Describe<OpProbe::Add> {
    static constexpr std::string_view name = "OpProbe::Add";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{field("n", &OpProbe::Add::n, kRequired)};
};

template <>
struct Describe<OpProbe::Neg> {
    static constexpr std::string_view name = "OpProbe::Neg";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple<>{};
};

template <>
struct Describe<OpProbe> {
    static constexpr std::string_view name = "OpProbe";
    static constexpr bool tagged = true;
    static constexpr std::string_view tag_key = "op";
};

}  // namespace corvane::config

namespace corvane::config::fixture {

namespace {

// A typed read with the rules of tool files.
template <class T>
Output with_rules(const Json& c) {
    return written(read_yaml_text<T>(testkit::text_of(c.at("yaml")), {}, kProbeRules));
}

}  // namespace

void add_probe_readers(ReaderMap& readers) {
    readers.insert({
        {"strict_probe", yaml<StrictProbe>},
        {"strict_probe_tool_rules", with_rules<StrictProbe>},
        {"op_probe", yaml<OpProbe>},
    });
}

}  // namespace corvane::config::fixture
