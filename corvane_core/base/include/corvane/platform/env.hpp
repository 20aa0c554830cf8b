#pragma once
// Reading the process environment. Everything that looks at an environment
// variable goes through get_env, so tests can give a variable a value (or
// take it away) without touching the real environment.
//
// Among the variables read this way: CORVANE_LOG (log-filter directives; a
// directive of `logging.filter` for the same target wins), CORVANE_API_KEY
// and DEEPSEEK_API_KEY (the model provider's key when server.yaml has none),
// and every variable that a configuration key ending in `_env` names.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::platform {

// The variable that holds the log-filter directives.
inline constexpr std::string_view kLogFilterEnv = "CORVANE_LOG";

// The value of the variable `name`, when it is set and its value is valid
// UTF-8 text; a value that is not valid text counts as not set. An empty
// value is a value.
std::optional<std::string> get_env(std::string_view name);

// Sets the variable `name` to `value`. With `overwrite` false a variable that
// exists already (whatever its value, valid text or not) keeps it. True when
// the variable was written. Fails (false) for an empty name, a name holding
// "=" or a NUL, or a value holding a NUL.
//
// While a ScopedEnv covers `name`, the override is written instead of the
// process environment (an override that reads as unset counts as a missing
// variable), so tests never change the real environment.
//
// Changing the process environment races with every other thread that reads
// it: call this only before the server starts its threads.
bool set_env(std::string_view name, std::string_view value, bool overwrite = true);

// Test seam: while alive, the variables given to it read as set to the given
// value or as unset, whatever the process environment holds. Overrides nest:
// the latest one for a name wins, and each is undone when its owner ends.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    ScopedEnv& set(std::string_view name, std::string_view value);
    ScopedEnv& unset(std::string_view name);

private:
    ScopedEnv& put(std::string_view name, std::optional<std::string> value);

    struct Saved {
        std::string name;
        bool had_override;
        std::optional<std::string> previous;
    };
    std::vector<Saved> saved_;
};

}  // namespace corvane::platform
