#pragma once
// The tool kinds of the program, each registered from its own folder. A kind
// declares what it brings in a traits structure beside its tool, in a header
// named `<kind>_kind.hpp`, and one registration handle of it:
//
//     struct PdfToolKind {
//         static constexpr std::string_view name = "pdf_tool";
//         static constexpr int rank = 20;                     // the loader's order
//         static constexpr auto read = read_pdf_tool_config;  // the typed reader
//         static std::shared_ptr<const ToolFactory> factory();
//         static void fuzz(std::string_view text, const Json& document);  // optional
//     };
//     inline const ToolKindRegistration<PdfToolKind> kPdfToolKind;
//
// The build includes every such header of the library's kind folders into
// one unit that the registry itself links (the CMake function
// corvane_tool_kinds), so no registration is dropped by the linker. The
// loader offers a tool file to the kinds in ascending rank (then name); the
// tool file reader, the factories and the fuzz target find kinds here only.
#include <memory>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/tool_file/tool_config.hpp"

namespace corvane {
class ToolFactory;
}

namespace corvane::tools {

// What one kind brings to the tool file reader and to the loader.
struct ToolKind {
    std::string_view name;
    int rank = 0;
    // The kind's record read from a tool file's text; `file` names the file in a failure.
    Result<ToolConfig, config::ConfigError> (*read)(std::string_view text, std::string_view file) = nullptr;
    // The kind's factory; null in a build of the records alone (the fuzz target's).
    std::shared_ptr<const ToolFactory> (*factory)() = nullptr;
    // What the fuzz target runs on a tool file besides the record's reader
    // (the kind's readers of the parsed document); null for nothing more.
    void (*fuzz)(std::string_view text, const Json& document) = nullptr;
};

// Registers a kind that lives as long as the program. A second kind of the
// same name is refused: the first stays and the call returns false.
bool register_tool_kind(const ToolKind& kind);
// The registered kinds in the loader's order.
const std::vector<const ToolKind*>& tool_kinds();
const ToolKind* find_tool_kind(std::string_view name);

// The registration handle of the kind a traits structure describes.
template <class Kind>
class ToolKindRegistration {
public:
    ToolKindRegistration() : kind_{Kind::name, Kind::rank, &read, factory(), fuzz()} { register_tool_kind(kind_); }
    ToolKindRegistration(const ToolKindRegistration&) = delete;
    ToolKindRegistration& operator=(const ToolKindRegistration&) = delete;

    const ToolKind& kind() const { return kind_; }

private:
    static Result<ToolConfig, config::ConfigError> read(std::string_view text, std::string_view file) {
        auto record = Kind::read(text, file);
        if (!record) return Err{std::move(record.error())};
        return ToolConfig(Kind::name, std::move(*record));
    }
    static constexpr auto factory() {
        using Factory = std::shared_ptr<const ToolFactory> (*)();
#ifdef CORVANE_TOOL_RECORDS_ONLY
        return Factory{};
#else
        return Factory{&Kind::factory};
#endif
    }
    static constexpr auto fuzz() {
        using Fuzz = void (*)(std::string_view, const Json&);
        if constexpr (requires { &Kind::fuzz; })
            return Fuzz{&Kind::fuzz};
        else
            return Fuzz{};
    }

    ToolKind kind_;
};

}  // namespace corvane::tools
