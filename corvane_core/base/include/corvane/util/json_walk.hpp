#pragma once
// Visiting a JSON value depth-first without recursion: the writers built on
// it take heap for the open arrays and objects, never a stack frame per
// level, so a value of any nesting is written on any thread.
//
// The visitor has:
//   void scalar(const J& value);                 // not an array or object
//   void open(const J& container);               // an array or object starts
//   void close(const J& container);              // and ends
//   void element(bool first);                    // an array element follows
//   void member(const std::string& key, bool first);  // an object member's value follows
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace corvane::util {

// Walks `root`; with `sorted`, the members of every object come in ascending
// byte order of their names, else in the value's own order.
template <class J, class Visitor>
void walk_json(const J& root, Visitor& visitor, bool sorted = false) {
    if (!root.is_structured()) {
        visitor.scalar(root);
        return;
    }
    struct Open {
        const J* node;
        typename J::const_iterator next;  // the next element or member, in the value's order
        std::vector<std::pair<const std::string*, const J*>> order;  // sorted members, when sorting
        std::size_t done = 0;  // members or elements visited
    };
    std::vector<Open> open;
    auto start = [&](const J& node) {
        visitor.open(node);
        Open frame{&node, node.cbegin(), {}, 0};
        if (sorted && node.is_object() && node.size() > 1) {
            frame.order.reserve(node.size());
            for (auto it = node.cbegin(); it != node.cend(); ++it) frame.order.emplace_back(&it.key(), &it.value());
            std::sort(frame.order.begin(), frame.order.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
        }
        open.push_back(std::move(frame));
    };
    start(root);
    while (!open.empty()) {
        Open& top = open.back();
        const J* child = nullptr;
        const bool first = top.done == 0;
        if (!top.order.empty()) {
            if (top.done < top.order.size()) {
                const auto& [key, value] = top.order[top.done];
                visitor.member(*key, first);
                child = value;
            }
        } else if (top.next != top.node->cend()) {
            if (top.node->is_object())
                visitor.member(top.next.key(), first);
            else
                visitor.element(first);
            child = &*top.next;
            ++top.next;
        }
        if (!child) {
            const J* node = top.node;
            open.pop_back();
            visitor.close(*node);
            continue;
        }
        ++top.done;
        // `top` may move once another level opens.
        if (child->is_structured())
            start(*child);
        else
            visitor.scalar(*child);
    }
}

}  // namespace corvane::util
