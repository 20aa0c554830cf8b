// `eval(text)`: compiles a script text while the script runs and runs it in
// the caller's scope. Variables it declares at its top level stay in that
// scope; it calls the functions of the script around it; its operations count
// against the call's limit and it takes one call level.
#include "interp.hpp"
#include "parser.hpp"

namespace corvane::rhai {

namespace {

struct EvalFrame {
    CallState& s;
    const AstData* ast;
    ~EvalFrame() {
        s.ast = ast;
        --s.level;
    }
};

}  // namespace

Value CallState::eval_script(const std::string& text, Position pos) {
    if (level + 1 > impl.max_call_levels) raise_stack_overflow(pos);
    check_stack(pos);

    // What the text sees decides what its closures capture, so it is part of the key.
    std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(ast));
    for (std::size_t i = base; i < scope.size(); ++i) {
        key += '\n';
        key += scope[i].name;
    }
    key += '\0';
    key += text;
    const AstData* code;
    if (auto it = eval_cache.find(key); it != eval_cache.end()) {
        code = eval_asts[it->second].get();
    } else {
        EvalSite site;
        site.parent = ast;
        for (std::size_t i = base; i < scope.size(); ++i) site.variables.emplace_back(scope[i].name);
        site.closure_tag = "eval" + std::to_string(eval_asts.size()) + "$";
        auto parsed = parse_script(text, "eval", ParseLimits{impl.max_expr_depth, impl.max_fn_expr_depth}, &site);
        if (!parsed) raise(ErrorKind::Other, "Syntax error in eval: " + parsed.error().render(), pos);
        eval_asts.push_back(std::move(*parsed));
        eval_cache.emplace(std::move(key), eval_asts.size() - 1);
        code = eval_asts.back().get();
    }

    std::size_t first_new = scope.size();
    Value last;
    ++level;
    EvalFrame frame{*this, ast};
    ast = code;
    try {
        for (const auto& stmt : code->statements) {
            Flow f;
            try {
                f = exec(*stmt, last);
            } catch (FlowSignal& sig) {
                f = sig.flow;
            }
            if (f == Flow::Return) {
                last = std::move(ret);
                break;
            }
        }
    } catch (...) {
        // a failed text leaves no variables behind
        truncate(first_new);
        throw;
    }
    if (scope.size() > first_new) dynamic_scope = true;
    return last;
}

}  // namespace corvane::rhai
