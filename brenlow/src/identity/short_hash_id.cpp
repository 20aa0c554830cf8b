/*
 * Hashes the text with 64-bit FNV-1a and returns the top 32 bits as eight zero-padded hex digits.
 */
#include "brenlow/identity/short_hash_id.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace brenlow::identity {

std::string short_hash_id(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return fmt::format("{:016x}", hash).substr(0, 8);
}

}  // namespace brenlow::identity
