// Breaking reference cycles of captured variables when a call ends.
#include <unordered_set>

#include "interp.hpp"

namespace corvane::rhai {

using script::Shared;
using script::SharedCell;

void CallState::release_cells(std::span<Value* const> keep) noexcept {
    if (cells.empty()) return;
    try {
        // Cells the kept values reach (walked without recursion).
        std::unordered_set<const SharedCell*> reached;
        std::vector<Value*> work(keep.begin(), keep.end());
        while (!work.empty()) {
            Value* v = work.back();
            work.pop_back();
            if (!v) continue;
            if (auto* a = v->as<Value::Array>()) {
                for (auto& e : *a) work.push_back(&e);
            } else if (auto* m = v->as<Value::Map>()) {
                for (auto& [k, e] : *m) work.push_back(&e);
            } else if (auto* f = v->as<script::FnPtr>()) {
                // a closure kept in the variable it captured closes a cycle here
                f->curried.clear();
            } else if (auto* s = v->as<Shared>()) {
                if (s->cell && reached.insert(s->cell.get()).second) work.push_back(&s->cell->value);
            }
        }
        for (auto& w : cells) {
            auto cell = w.lock();
            if (!cell || reached.count(cell.get())) continue;
            Value dropped = std::move(cell->value);
            cell->value = Value();
        }
    } catch (...) {
        // out of memory: the cycles stay
    }
    cells.clear();
}

}  // namespace corvane::rhai
