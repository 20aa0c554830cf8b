#pragma once
// A compiled template. Cheap to copy; keeps its environment alive; may be
// rendered from several threads at once.
#include <memory>
#include <string>
#include <vector>

#include "corvane/jinja/context.hpp"
#include "corvane/jinja/value.hpp"

namespace corvane::jinja {

namespace detail {
struct Program;
}

class Template {
public:
    explicit Template(std::shared_ptr<const detail::Program> program) : program_(std::move(program)) {}

    Result<std::string, Error> render(const Context& context) const;
    // Renders with the members of a JSON object as variables.
    Result<std::string, Error> render_json(const Json& object) const;

    // The names the template reads from its context (variables it does not
    // set itself before reading them), sorted and without repeats.
    std::vector<std::string> free_variables() const;
    bool reads_variable(std::string_view name) const;

    const std::string& name() const;

private:
    std::shared_ptr<const detail::Program> program_;
};

}  // namespace corvane::jinja
