/*
 * Compares two secrets by their SHA-256 digests. The loop covers digests of equal length whatever
 * the inputs' sizes, and its time does not show where they differ.
 */
#include "brenlow/identity/secret_compare.hpp"

#include <string>

#include "corvane/platform/digest.hpp"

namespace brenlow::identity {

bool secrets_equal(std::string_view a, std::string_view b) {
    const std::string da = corvane::platform::sha256_hex(a);
    const std::string db = corvane::platform::sha256_hex(b);
    volatile unsigned char diff = 0;  // volatile: no early exit
    for (std::size_t i = 0; i < da.size() && i < db.size(); ++i)
        diff = static_cast<unsigned char>(diff | (da[i] ^ db[i]));
    return diff == 0 && da.size() == db.size();
}

}  // namespace brenlow::identity
