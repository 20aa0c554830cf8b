#pragma once
// A template environment: the filters, tests and global functions that
// templates compiled in it can use. Built once with EnvironmentBuilder,
// immutable afterwards and safe to share between threads.
//
//   auto env = jinja::EnvironmentBuilder()          // the default setup
//                  .add_filter("shout", my_filter)   // replaces any earlier "shout"
//                  .build();
//   auto tpl = env->compile("Hello {{ name | shout }}");
//   if (tpl) auto text = tpl->render(context);
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "corvane/jinja/args.hpp"
#include "corvane/jinja/context.hpp"
#include "corvane/jinja/state.hpp"
#include "corvane/jinja/value.hpp"

namespace corvane::jinja {

class Template;

// A filter gets the piped value and the call's arguments.
using FilterFn = std::function<Result<Value, Error>(State& state, const Value& input, Args& args)>;
using TestFn = std::function<Result<bool, Error>(State& state, const Value& input, Args& args)>;
using FunctionFn = std::function<Result<Value, Error>(State& state, Args& args)>;

namespace detail {
struct Registry;
}

// Engine limits. Fixed; a hostile template hits them as errors.
inline constexpr std::size_t kMaxNesting = 500;                  // statements, expressions, macro calls
inline constexpr std::size_t kMaxRangeItems = 100000;             // range()
inline constexpr std::size_t kMaxTextBytes = 10 * 1024 * 1024;    // one text made by repetition, padding or concatenation
inline constexpr std::size_t kMaxSequenceItems = 1000000;         // one sequence made by repetition or concatenation

class Environment : public std::enable_shared_from_this<Environment> {
public:
    // Compiles template text. `name` appears in error messages; unnamed
    // templates report "(line N)".
    Result<Template, Error> compile(std::string_view source, std::string name = {}) const;

    // Compile and render in one step.
    Result<std::string, Error> render(std::string_view source, const Context& context, std::string name = {}) const;

    const FilterFn* find_filter(std::string_view name) const;
    const TestFn* find_test(std::string_view name) const;
    const FunctionFn* find_function(std::string_view name) const;
    const Value* find_global(std::string_view name) const;

    // Use EnvironmentBuilder.
    struct Private {};
    Environment(Private, std::shared_ptr<const detail::Registry> builtins, std::unique_ptr<detail::Registry> own);
    ~Environment();

private:
    std::shared_ptr<const detail::Registry> builtins_;  // shared by every default environment
    std::unique_ptr<detail::Registry> own_;             // this environment's registrations, searched first
};

class EnvironmentBuilder {
public:
    // Starts from the default setup: the engine's own filters, tests and
    // global functions.
    EnvironmentBuilder();
    // Starts from nothing at all.
    static EnvironmentBuilder bare();

    EnvironmentBuilder(EnvironmentBuilder&&) noexcept;
    EnvironmentBuilder& operator=(EnvironmentBuilder&&) noexcept;
    ~EnvironmentBuilder();

    // Each registration replaces an earlier one of the same name, the
    // engine's own included.
    EnvironmentBuilder& add_filter(std::string name, FilterFn filter);
    EnvironmentBuilder& add_test(std::string name, TestFn test);
    EnvironmentBuilder& add_function(std::string name, FunctionFn function);
    EnvironmentBuilder& add_global(std::string name, Value value);

    std::shared_ptr<const Environment> build();

private:
    struct Bare {};
    explicit EnvironmentBuilder(Bare);
    std::shared_ptr<const detail::Registry> builtins_;
    std::unique_ptr<detail::Registry> own_;
};

// A fresh environment with the default setup.
std::shared_ptr<const Environment> default_environment();

}  // namespace corvane::jinja
