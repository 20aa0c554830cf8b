/*
 * Writes a WideInt in decimal by collecting digits lowest first, adding the sign last and
 * reversing the whole.
 */
#include "corvane/util/wide_int.hpp"

#include <algorithm>

namespace corvane::util {

std::string to_string(const WideInt& value) {
    std::string digits;
    uint128 m = value.magnitude;
    // The body runs once even for zero, which gives "0".
    do {
        digits += static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    if (value.negative) digits += '-';
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace corvane::util
