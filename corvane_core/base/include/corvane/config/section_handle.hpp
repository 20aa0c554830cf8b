#pragma once
// An area's section of a record of a lower layer (sections.hpp), registered
// when the program starts. The area declares one handle beside the section's
// record, as an inline variable of a header:
//
//     inline const config::Section<config::AgentConfig, std::optional<TelegramConfig>>
//         kAgentTelegram{"telegram", 10};
//
// and reaches the value through it: `kAgentTelegram.of(agent)` (the default
// when the template has none), `kAgentTelegram.in(agent) = ...`. Handles of
// one record in one header are constructed in the order they are written;
// the rank, not that order, says where a section is written.
//
// A section whose values can read and yet not do what they say names a
// check as a third argument of the handle's type (SectionCheck), which adds
// a warning for each such value once the record is read (section_warnings).
//
// This header declares the handle; its reading and writing functions are
// defined in register_section.hpp. A header that declares a handle names
// its type in an `extern template class` declaration beside it, and one
// source of the area instantiates it (`template class ...;`) after including
// register_section.hpp, so that the header stays free of the readers.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/sections.hpp"

namespace corvane::config {

template <class V>
class SectionOf final : public SectionValue {
public:
    V value{};
    std::unique_ptr<SectionValue> clone() const override { return std::make_unique<SectionOf>(*this); }
};

// The check of a section's value: `node` is the value as written (null when
// the section is absent), `path` its key path.
template <class V>
using SectionCheck = void (*)(const V& value, const Node* node, const std::string& path, std::string_view file,
                              std::vector<ConfigError>& out);

// The check of a section that warns of nothing.
template <class V>
void no_warnings(const V&, const Node*, const std::string&, std::string_view, std::vector<ConfigError>&) {}

template <SectionedRecord Owner, class V, SectionCheck<V> Check = &no_warnings<V>>
class Section {
public:
    Section(std::string_view key, int rank)
        : kind_{Describe<Owner>::name, key, rank, &read, &write, &append, &equal, &unknown, &warnings} {
        register_section_kind(kind_);
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    const V& of(const Owner& record) const { return value_of((record.*(Describe<Owner>::sections)).find(kind_)); }

    V& in(Owner& record) const {
        Sections& sections = record.*(Describe<Owner>::sections);
        if (SectionValue* held = sections.find(kind_)) return static_cast<SectionOf<V>*>(held)->value;
        auto fresh = std::make_unique<SectionOf<V>>();
        V& value = fresh->value;
        sections.put(kind_, std::move(fresh));
        return value;
    }

    const SectionKind& kind() const { return kind_; }

private:
    static const V& value_of(const SectionValue* held) {
        static const V none{};
        return held ? static_cast<const SectionOf<V>*>(held)->value : none;
    }
    static Result<void, ConfigError> read(ReadContext& cx, const Node* node, std::unique_ptr<SectionValue>& out);
    static Json write(const SectionValue* held, const WriteOptions& options);
    static void append(std::string& out, const SectionValue* held, const WriteOptions& options);
    static bool equal(const SectionValue* a, const SectionValue* b);
    static void unknown(const Node* node, const std::string& path, std::string_view file,
                        std::vector<ConfigError>& out);
    static void warnings(const SectionValue* held, const Node* node, const std::string& path, std::string_view file,
                         std::vector<ConfigError>& out);

    SectionKind kind_;
};

}  // namespace corvane::config
