#pragma once
// The password of a web-login user (auth.users) as configured: a password
// hash of the system's crypt(3) (libcrypt), or the password itself.
#include <cstddef>
#include <string_view>

namespace brenlow::identity {

enum class PasswordForm {
    // A whole yescrypt ("$y$"), bcrypt ("$2b$", "$2y$") or sha512-crypt
    // ("$6$") hash.
    Hash,
    // A crypt setting of another method (md5-crypt, DES, ...) or a hash of
    // these that is not whole: no password matches it.
    Unusable,
    // Anything else: the password itself (start-up warns of it).
    Plain,
};

PasswordForm password_form(std::string_view configured);

// A submitted password longer than this never matches a hash: libcrypt
// takes no longer one (CRYPT_MAX_PASSPHRASE_SIZE, its terminating NUL
// included).
inline constexpr std::size_t kMaxHashedPasswordBytes = 511;

// Whether `submitted` is the password `configured` stands for: a hash is
// computed again with libcrypt (crypt_rn) and compared in constant time, a
// plain password compared in constant time; an empty one never matches. A
// hash takes tens of milliseconds of CPU: call it off the I/O threads.
bool password_matches(std::string_view configured, std::string_view submitted);

}  // namespace brenlow::identity
