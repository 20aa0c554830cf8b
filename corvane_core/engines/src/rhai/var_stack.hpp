#pragma once
// The variables of one call, innermost last. Like std::deque, an element
// keeps its address while others are pushed (assignment targets and method
// receivers point into it across evaluation); unlike std::deque, size() and
// indexing are a counter and two loads, which the evaluator does for every
// variable it reads.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace corvane::rhai {

template <class T>
class StableStack {
public:
    StableStack() = default;
    StableStack(const StableStack&) = delete;
    StableStack& operator=(const StableStack&) = delete;
    ~StableStack() { truncate(0); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return *slot(i); }
    const T& operator[](std::size_t i) const { return *slot(i); }
    T& back() { return *slot(size_ - 1); }

    void push_back(T&& v) {
        if (size_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<Chunk>());
        ::new (static_cast<void*>(slot(size_))) T(std::move(v));
        ++size_;
    }
    template <class... A>
    void emplace_back(A&&... a) {
        if (size_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<Chunk>());
        ::new (static_cast<void*>(slot(size_))) T(std::forward<A>(a)...);
        ++size_;
    }
    void pop_back() {
        --size_;
        slot(size_)->~T();
    }
    void truncate(std::size_t n) {
        while (size_ > n) pop_back();
    }

private:
    static constexpr std::size_t kChunkBits = 6;
    static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;
    struct Chunk {
        alignas(T) unsigned char bytes[sizeof(T) * kChunk];
    };

    T* slot(std::size_t i) const {
        return std::launder(reinterpret_cast<T*>(chunks_[i >> kChunkBits]->bytes)) + (i & (kChunk - 1));
    }

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace corvane::rhai
