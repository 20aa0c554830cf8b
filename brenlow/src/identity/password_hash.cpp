/*
 * Checks a submitted password against a configured one, which may be clear text or a crypt hash.
 * password_form sorts the configured text into clear, hash or unusable, and password_matches
 * compares accordingly. Text that crypt recognises but that is no whole accepted hash matches no
 * password.
 */
#include "brenlow/identity/password_hash.hpp"

#include <crypt.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "brenlow/identity/secret_compare.hpp"

namespace brenlow::identity {

// Strictly less leaves room for the terminating NUL.
static_assert(kMaxHashedPasswordBytes < CRYPT_MAX_PASSPHRASE_SIZE);

namespace {

// The alphabet of crypt's salts and hashes.
bool crypt_char(char c) {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool crypt_text(std::string_view text, std::size_t least, std::size_t most) {
    return text.size() >= least && text.size() <= most && std::all_of(text.begin(), text.end(), crypt_char);
}

// Empty fields are kept: "$2b$12$abc" gives "", "2b", "12" and "abc".
std::vector<std::string_view> dollar_fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto next = text.find('$', start);
        out.push_back(text.substr(start, next == std::string_view::npos ? text.npos : next - start));
        if (next == std::string_view::npos) return out;
        start = next + 1;
    }
}

// Whether the text is a whole hash of one of the accepted methods, as
// crypt writes them.
bool whole_hash(std::string_view text) {
    const auto f = dollar_fields(text);  // f[0] is the empty text before the first "$"
    if (f.size() < 4 || !f[0].empty()) return false;
    if (f[1] == "y") return f.size() == 5 && crypt_text(f[2], 1, 64) && crypt_text(f[3], 1, 128) && crypt_text(f[4], 43, 43);
    // bcrypt writes salt and hash without a "$" between them: 22 and 31 characters, 53 together.
    if (f[1] == "2b" || f[1] == "2y")
        return f.size() == 4 && f[2].size() == 2 && std::all_of(f[2].begin(), f[2].end(), [](char c) {
                   return c >= '0' && c <= '9';
               }) && crypt_text(f[3], 53, 53);
    if (f[1] == "6") {
        // The rounds field is optional and moves the salt: "$6$salt$hash" has it in f[2],
        // "$6$rounds=5000$salt$hash" in f[3]. A size of 7 means "rounds=" without digits.
        std::size_t salt = 2;
        if (f.size() == 5) {
            if (!f[2].starts_with("rounds=") || f[2].size() == 7) return false;
            const auto digits = f[2].substr(7);
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
            salt = 3;
        } else if (f.size() != 4) {
            return false;
        }
        return crypt_text(f[salt], 1, 16) && crypt_text(f[salt + 1], 86, 86);
    }
    return false;
}

}  // namespace

PasswordForm password_form(std::string_view configured) {
    if (!configured.starts_with('$')) return PasswordForm::Plain;
    const std::string text(configured);
    const int check = crypt_checksalt(text.c_str());
    if (check == CRYPT_SALT_INVALID) return PasswordForm::Plain;
    if (check == CRYPT_SALT_OK && whole_hash(configured)) return PasswordForm::Hash;
    // A damaged or cut-off hash ends here. Taking it as clear text would let the hash string
    // itself serve as the password.
    return PasswordForm::Unusable;
}

bool password_matches(std::string_view configured, std::string_view submitted) {
    if (submitted.empty()) return false;
    switch (password_form(configured)) {
        case PasswordForm::Plain:
            return secrets_equal(configured, submitted);
        case PasswordForm::Unusable:
            return false;
        case PasswordForm::Hash:
            break;
    }
    // crypt reads up to the first NUL, so a password with one inside would be checked by its
    // beginning alone.
    if (submitted.size() > kMaxHashedPasswordBytes || submitted.find('\0') != std::string_view::npos) return false;
    const std::string phrase(submitted);
    const std::string setting(configured);
    // crypt's work area (some 32 KiB), zeroed before its first use.
    auto data = std::make_unique<crypt_data>();
    // The configured hash also serves as the setting: crypt takes method, cost and salt from it
    // and, for the right password, writes the identical text. A null result means failure and
    // counts as no match.
    const char* hashed = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), static_cast<int>(sizeof(crypt_data)));
    return hashed != nullptr && secrets_equal(std::string_view(hashed), configured);
}

}  // namespace brenlow::identity
