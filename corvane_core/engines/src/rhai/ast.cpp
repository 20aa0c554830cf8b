#include "ast.hpp"

namespace corvane::rhai {

namespace {

void take_children(Node& n, std::vector<NodePtr>& out) {
    for (auto& k : n.kids)
        if (k) out.push_back(std::move(k));
    n.kids.clear();
    for (auto& c : n.cases) {
        for (auto& v : c.values)
            if (v) out.push_back(std::move(v));
        if (c.guard) out.push_back(std::move(c.guard));
        if (c.body) out.push_back(std::move(c.body));
    }
    n.cases.clear();
}

}  // namespace

Node::~Node() {
    if (kids.empty() && cases.empty()) return;
    std::vector<NodePtr> work;
    take_children(*this, work);
    while (!work.empty()) {
        NodePtr p = std::move(work.back());
        work.pop_back();
        take_children(*p, work);
    }
}

}  // namespace corvane::rhai
