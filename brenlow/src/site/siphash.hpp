#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds), 64-bit
// result, fed in pieces.
#include <cstdint>
#include <string_view>

namespace brenlow::site {

class SipHasher13 {
public:
    SipHasher13(std::uint64_t k0, std::uint64_t k1);
    void write(std::string_view data);
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // bytes not yet in a whole block, little-endian
    std::size_t tail_len_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace brenlow::site
