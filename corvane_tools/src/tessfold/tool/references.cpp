// Input-file references, output names and argument texts of the operations.
#include <algorithm>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/tessfold/documents.hpp"
#include "util/json_member.hpp"

namespace corvane::tools::tessfold {

namespace fs = std::filesystem;

namespace {

// The file at `path`, opened by the guard under `rules`; the failure texts
// name the file as the call did.
Result<InputDocument, std::string> open_guarded(const std::string& path, const platform::PathRules& rules,
                                                std::string given) {
    auto file = platform::open_permitted_file(path, rules);
    if (!file) {
        // A refusal by the path rules and a plain failure to open get different texts. Both show
        // given, which is moved into the result only on success.
        if (file.error().refused) return Err{"input '" + given + "' is not readable by tools: " + file.error().message};
        return Err{"cannot read input '" + given + "': " + file.error().message};
    }
    return InputDocument{std::move(*file), std::move(given)};
}

Result<InputDocument, std::string> open_path(std::string_view trimmed) {
    const std::string path(trimmed);
    // For a plain path the text opened and the text shown in errors are the same.
    return open_guarded(path, tool_reach()->files, path);
}

}  // namespace

// A string temp.name settles the choice: if it then fails, path is not tried. A temp without a
// string name is passed over, and path is used instead.
Result<InputDocument, std::string> open_input_ref(const ToolContext* ctx, const Json& value) {
    const Json* temp = json_member(value, "temp");
    const Json* name = temp ? json_member(*temp, "name") : nullptr;
    if (name && name->is_string()) {
        const std::string_view trimmed = util::trim_unicode(name->get_ref<const std::string&>());
        // This test guards the dereference below. Calls that arrive through
        // TessfoldHandler::execute have a null ctx, so their temp references end here.
        if (!ctx || !ctx->temp_dir) return Err{std::string("'temp' requires a session with temp storage configured")};
        auto joined = safe_join(*ctx->temp_dir, trimmed);
        if (!joined) return Err{joined.error()};
        // The rules come from scratch for this temp folder, not the plain file rules used for
        // path. Errors name the trimmed reference and not the joined location.
        return open_guarded(joined->string(), tool_reach()->files.scratch(*ctx->temp_dir), std::string(trimmed));
    }
    if (const Json* path = json_member(value, "path"); path && path->is_string()) {
        const std::string_view trimmed = util::trim_unicode(path->get_ref<const std::string&>());
        // A blank path counts as not given and falls through to the general message.
        if (!trimmed.empty()) return open_path(trimmed);
    }
    return Err{std::string("no input file — pass `temp`: { name } or `path`")};
}

// A string entry is short for a path, so "a.docx" opens the same file as {"path":"a.docx"}. Any
// other value is treated as a reference object, with the same precedence of temp over path.
Result<InputDocument, std::string> open_file_entry(const Json& entry, const ToolContext* ctx) {
    if (!entry.is_string()) return open_input_ref(ctx, entry);
    const std::string_view trimmed = util::trim_unicode(entry.get_ref<const std::string&>());
    if (trimmed.empty()) return Err{std::string("empty path in 'files'")};
    return open_path(trimmed);
}

Result<void, std::string> check_file_name(std::string_view name) {
    // The join is done for its verdict alone; the resulting path is dropped and no file is opened.
    auto joined = safe_join(".", name);
    if (!joined) return Err{joined.error()};
    return {};
}

// Gives the last extension without its dot: Report.DOCX gives docx and a.tar.gz gives gz. A name
// such as .profile has no extension under std::filesystem and gives an empty string. Only ASCII
// letters are lowered; other bytes stay as they are.
std::string extension_lower(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return {};
    std::string ext = util::to_utf8_lossy(name.extension().string());
    if (!ext.empty()) ext.erase(0, 1);  // the dot
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// The stem keeps its case while the extension is lowered: Q1.Report.XLSX splits into Q1.Report and
// xlsx. A path without a usable file name gets the stem document.
std::pair<std::string, std::string> split_name(const fs::path& path) {
    const fs::path name = path.filename();
    std::string stem = name.empty() || name == "." || name == ".." ? std::string("document")
                                                                     : util::to_utf8_lossy(name.stem().string());
    return {std::move(stem), extension_lower(path)};
}

// Missing, blank and non-string values all give the same message, and a success is trimmed and not
// empty.
Result<std::string, std::string> required_str(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    if (value && value->is_string()) {
        const std::string_view trimmed = util::trim_unicode(value->get_ref<const std::string&>());
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return Err{"argument '" + std::string(key) + "' is required"};
}

// Appends to args, and leaves it unchanged when props is missing or not an object. For example,
// {"size":12,"bold":true} adds --prop bold=true --prop size=12.
void prop_arguments(std::vector<std::string>& args, const Json& op) {
    const Json* props = json_member(op, "props");
    if (!props || !props->is_object()) return;
    std::vector<std::pair<std::string_view, const Json*>> members;
    members.reserve(props->size());
    for (auto it = props->begin(); it != props->end(); ++it) members.emplace_back(it.key(), &it.value());
    // Sorting by key makes the command line independent of the order in which the JSON yields its
    // members.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, value] : members) {
        args.emplace_back("--prop");
        // Key and value travel as one argument, so blanks inside the value do not split it. A null
        // value leaves nothing after the equals sign.
        args.push_back(std::string(key) + "=" + cell_text(*value));
    }
}

}  // namespace corvane::tools::tessfold
