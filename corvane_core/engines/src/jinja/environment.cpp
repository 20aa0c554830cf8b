#include "corvane/jinja/environment.hpp"

#include "ast.hpp"
#include "corvane/jinja/template.hpp"
#include "lexer.hpp"
#include "parser.hpp"
#include "registry.hpp"

namespace corvane::jinja {

namespace {

std::shared_ptr<const detail::Registry> builtin_registry() {
    static const std::shared_ptr<const detail::Registry> registry = [] {
        auto r = std::make_shared<detail::Registry>();
        detail::register_builtin_filters(*r);
        detail::register_builtin_tests(*r);
        detail::register_builtin_functions(*r);
        return r;
    }();
    return registry;
}

template <class T>
const T* find_in(const detail::NameMap<T>* own, const detail::NameMap<T>* builtins, std::string_view name) {
    if (own) {
        auto it = own->find(name);
        if (it != own->end()) return &it->second;
    }
    if (builtins) {
        auto it = builtins->find(name);
        if (it != builtins->end()) return &it->second;
    }
    return nullptr;
}

}  // namespace

Environment::Environment(Private, std::shared_ptr<const detail::Registry> builtins,
                         std::unique_ptr<detail::Registry> own)
    : builtins_(std::move(builtins)), own_(std::move(own)) {}

Environment::~Environment() = default;

const FilterFn* Environment::find_filter(std::string_view name) const {
    return find_in(own_ ? &own_->filters : nullptr, builtins_ ? &builtins_->filters : nullptr, name);
}
const TestFn* Environment::find_test(std::string_view name) const {
    return find_in(own_ ? &own_->tests : nullptr, builtins_ ? &builtins_->tests : nullptr, name);
}
const FunctionFn* Environment::find_function(std::string_view name) const {
    return find_in(own_ ? &own_->functions : nullptr, builtins_ ? &builtins_->functions : nullptr, name);
}
const Value* Environment::find_global(std::string_view name) const {
    return find_in(own_ ? &own_->globals : nullptr, builtins_ ? &builtins_->globals : nullptr, name);
}

Result<Template, Error> Environment::compile(std::string_view source, std::string name) const {
    auto program = std::make_shared<detail::Program>();
    program->env = shared_from_this();
    program->name = std::move(name);
    program->source.assign(source.data(), source.size());
    auto tokens = detail::tokenize(program->source, program->strings);
    if (!tokens) {
        Error e = std::move(tokens.error());
        e.name = program->name;
        return Err{std::move(e)};
    }
    const std::size_t n = tokens->size();
    program->exprs.reserve(n);
    program->stmts.reserve(n / 2 + 2);
    program->bodies.reserve(n / 2 + 2);
    program->names.reserve(n / 2 + 2);
    detail::Parser parser(*program, *tokens);
    if (auto r = parser.run(); !r) {
        Error e = std::move(r.error());
        e.name = program->name;
        return Err{std::move(e)};
    }
    return Template(std::move(program));
}

Result<std::string, Error> Environment::render(std::string_view source, const Context& context,
                                               std::string name) const {
    auto t = compile(source, std::move(name));
    if (!t) return Err{std::move(t.error())};
    return t->render(context);
}

EnvironmentBuilder::EnvironmentBuilder() : builtins_(builtin_registry()), own_(std::make_unique<detail::Registry>()) {}
EnvironmentBuilder::EnvironmentBuilder(Bare) : own_(std::make_unique<detail::Registry>()) {}
EnvironmentBuilder EnvironmentBuilder::bare() { return EnvironmentBuilder(Bare{}); }
EnvironmentBuilder::EnvironmentBuilder(EnvironmentBuilder&&) noexcept = default;
EnvironmentBuilder& EnvironmentBuilder::operator=(EnvironmentBuilder&&) noexcept = default;
EnvironmentBuilder::~EnvironmentBuilder() = default;

EnvironmentBuilder& EnvironmentBuilder::add_filter(std::string name, FilterFn filter) {
    own_->filters.insert_or_assign(std::move(name), std::move(filter));
    return *this;
}
EnvironmentBuilder& EnvironmentBuilder::add_test(std::string name, TestFn test) {
    own_->tests.insert_or_assign(std::move(name), std::move(test));
    return *this;
}
EnvironmentBuilder& EnvironmentBuilder::add_function(std::string name, FunctionFn function) {
    own_->globals.erase(name);
    own_->functions.insert_or_assign(std::move(name), std::move(function));
    return *this;
}
EnvironmentBuilder& EnvironmentBuilder::add_global(std::string name, Value value) {
    own_->functions.erase(name);
    own_->globals.insert_or_assign(std::move(name), std::move(value));
    return *this;
}

std::shared_ptr<const Environment> EnvironmentBuilder::build() {
    auto own = std::move(own_);
    own_ = std::make_unique<detail::Registry>();
    if (own->filters.empty() && own->tests.empty() && own->functions.empty() && own->globals.empty()) own.reset();
    return std::make_shared<const Environment>(Environment::Private{}, builtins_, std::move(own));
}

std::shared_ptr<const Environment> default_environment() { return EnvironmentBuilder().build(); }

}  // namespace corvane::jinja
