// Element-level changes applied, one Tabulon command each, to a copy of a document.
#include "corvane/util/text.hpp"
#include "corvane_tools/tessfold/tabulon.hpp"
#include "corvane_tools/tessfold/work_dir.hpp"
#include "operations.hpp"
#include "util/json_member.hpp"

namespace corvane::tools::tessfold {

namespace fs = std::filesystem;

namespace {

// A missing value, a value that is not a string and a blank string all give nullopt, so callers
// need a single check. The trimmed view points into the JSON string and is copied before
// returning.
std::optional<std::string> trimmed_text(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const std::string_view trimmed = util::trim_unicode(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The command of one element of `ops`, or why it is refused.
Result<std::vector<std::string>, std::string> op_command(const Json& op, const std::string& work) {
    if (!op.is_object()) return Err{std::string("each op must be an object")};
    const Json* action = json_member(op, "action");
    if (!action || !action->is_string()) return Err{std::string("op.action is required")};
    auto path = trimmed_text(json_member(op, "path"));
    // The path is checked ahead of the verb, so an op lacking both a path and a known action
    // reports the path.
    if (!path) return Err{std::string("op.path is required")};
    const std::string& verb = action->get_ref<const std::string&>();
    if (verb == "set") {
        // The arguments stay separate strings, and prop_arguments appends its pairs after the
        // path. Without props the command is just set, file and path.
        std::vector<std::string> command{"set", work, *path};
        prop_arguments(command, op);
        return command;
    }
    if (verb == "add") {
        auto type = trimmed_text(json_member(op, "type"));
        if (!type) return Err{std::string("add op requires 'type' (element type)")};
        std::vector<std::string> command{"add", work, *path, "--type", *type};
        prop_arguments(command, op);
        return command;
    }
    if (verb == "remove") return std::vector<std::string>{"remove", work, *path};
    if (verb == "replace") {
        const Json* find = json_member(op, "find");
        // Unlike path and type, the search text is not trimmed, so blanks at its ends count as
        // part of it.
        if (!find || !find->is_string()) return Err{std::string("replace op requires 'find'")};
        const Json* replacement = json_member(op, "replace");
        // A replacement is sent as a set command with a find and replace pair. If replace is
        // missing or not a string, an empty argument is passed, so the option keeps its value
        // slot.
        return std::vector<std::string>{"set",          work, *path, "--find", find->get<std::string>(), "--replace",
                                        replacement && replacement->is_string() ? replacement->get<std::string>()
                                                                                : std::string()};
    }
    return Err{"edit: unknown action '" + verb + "' (set | add | remove | replace)"};
}

}  // namespace

// Arguments are checked in stages around the staging of the input, then the ops run in list order
// on one working copy, which is read back at the end. A failure at any op ends the call with an
// error and no file, even if earlier ops succeeded.
Outcome edit(const TessfoldTool& tool, const Json& args, const ToolContext* ctx) {
    auto name = output_name(args);
    if (!name) co_return Err{name.error()};
    auto inputs = co_await stage_input(tool, ctx, args);
    if (!inputs) co_return Err{inputs.error()};
    // Staging a single reference yields exactly one path on success, so front() has an entry. The
    // pointer borrows from inputs, which lives in the coroutine frame until the end.
    const fs::path* input = &inputs->paths.front();
    auto ops = args.find("ops");
    if (ops == args.end() || !ops->is_array())
        co_return Err{std::string("edit requires 'ops' (array of { action, path, ... })")};
    if (ops->empty()) co_return Err{std::string("edit 'ops' is empty")};
    auto dir = make_tempdir(ctx);
    if (!dir) co_return Err{dir.error()};
    const fs::path work = dir->path() / *name;
    if (auto copied = co_await copy_document(*input, work); !copied)
        co_return Err{"copy input " + input->string() + " to " + work.string() + ": " + copied.error()};
    for (const auto& op : *ops) {
        // Each command is built just before it runs, so a malformed third op is reported after the
        // first two have changed the copy. Every op sees the document as the previous one left it.
        auto command = op_command(op, work.string());
        if (!command) co_return Err{command.error()};
        auto ran = co_await run_tabulon(tool, *command, dir->path());
        if (!ran) co_return Err{ran.error()};
    }
    co_return co_await output_result(*name, work);
}

}  // namespace corvane::tools::tessfold
