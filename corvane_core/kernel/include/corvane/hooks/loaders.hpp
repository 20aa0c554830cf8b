#pragma once
// Hook file loaders: a hook file's path in, a named hook out (or "not mine",
// or the error that stops the file).
#include <memory>
#include <string>
#include <vector>

#include "corvane/kernel/tool_factory.hpp"
#include "corvane/util/json.hpp"

namespace corvane::hooks {

// The loaders of the built-in kinds, in the order they are offered a file:
// faq_cache, inject, escalate, memory, script_hook.
std::vector<std::shared_ptr<const HookLoader>> builtin_hook_loaders();

// The loader of `dll_hook` files, offered a file after the built-in ones.
std::shared_ptr<const HookLoader> dll_hook_loader();

// The built-in loaders tried in order: the first error or named hook ends the
// chain; nothing when no built-in kind takes the file.
LoaderOutcome<NamedHook> load_builtin_hook(const std::string& path);
LoaderOutcome<NamedHook> load_dll_hook(const std::string& path);

// What a `dll_hook` file says, read without loading anything.
struct DllHookFile {
    std::string name;          // as written, "dll_hook" when not a text
    std::string hook;          // the hook kind a plug-in registered
    std::string library_path;  // `path` joined to the hook file's folder
    Json config;               // the file's `config`, null when missing
};

// Reads a hook file as a `dll_hook` file: declined when its `kind` is not
// "dll_hook"; the reading, YAML and missing-key errors otherwise. Loading
// the library and creating the hook are the plug-in host's.
LoaderOutcome<DllHookFile> read_dll_hook_file(const std::string& path);

// The hook name taken from the hook file's name: its stem, or `fallback`
// when the path gives no usable text.
std::string name_from_path(const std::string& path, std::string_view fallback);

}  // namespace corvane::hooks
