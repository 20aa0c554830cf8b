#pragma once
// The children of a process: pids in the order they were added, each at
// most once. Adding, removing and looking one up take constant time however
// many there are: the process that sessions fork from gains a child per
// session, and loses it when that session's process leaves the table.
#include <cstddef>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "corvane/values/pid.hpp"

namespace corvane {

class ChildList {
    using Slots = std::vector<std::optional<Pid>>;

public:
    // Walks the children in the order they were added.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Pid;
        using difference_type = std::ptrdiff_t;
        using pointer = const Pid*;
        using reference = const Pid&;

        const_iterator() = default;
        reference operator*() const { return **at_; }
        pointer operator->() const { return &**at_; }
        const_iterator& operator++() {
            ++at_;
            skip_removed();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

    private:
        friend class ChildList;
        const_iterator(Slots::const_iterator at, Slots::const_iterator end) : at_(at), end_(end) { skip_removed(); }
        void skip_removed() {
            while (at_ != end_ && !*at_) ++at_;
        }
        Slots::const_iterator at_{};
        Slots::const_iterator end_{};
    };
    using iterator = const_iterator;
    using value_type = Pid;
    using size_type = std::size_t;

    // Appends `pid` unless it is a child already (false then).
    bool add(const Pid& pid);
    // Takes `pid` out, the others keeping their order; false when it was
    // no child.
    bool remove(const Pid& pid);
    bool contains(const Pid& pid) const { return index_.contains(pid); }

    std::size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    // The child added last of those still here; the list must not be empty.
    const Pid& back() const { return *slots_.back(); }

    const_iterator begin() const { return {slots_.begin(), slots_.end()}; }
    const_iterator end() const { return {slots_.end(), slots_.end()}; }

    std::vector<Pid> to_vector() const { return {begin(), end()}; }

    // The room the list takes, counted in pids, the places of removed
    // children not yet reclaimed included: never much more than twice its
    // size.
    std::size_t footprint() const { return slots_.size(); }

    friend bool operator==(const ChildList& a, const ChildList& b);
    friend bool operator==(const ChildList& a, const std::vector<Pid>& b);

private:
    void compact();

    Slots slots_;                               // in the order of adding; empty where one was removed
    std::unordered_map<Pid, std::size_t> index_;  // each child's place in slots_
};

}  // namespace corvane
