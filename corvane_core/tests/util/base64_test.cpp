/*
 * Tests the base64 encoder and decoder from three sides. Known pairs are checked in both alphabets
 * and with each padding rule, malformed texts must be refused with an exact message, and byte
 * strings of length 0 to 300 must survive a round trip. The first two are tables run as
 * parameterized tests, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "corvane/util/base64.hpp"

using namespace corvane::util;

namespace {

// One byte string and its padded text in both alphabets. The texts differ only where a 6-bit group
// is 62 or 63: '+' and '/' against '-' and '_'.
struct Vector {
    std::string bytes;
    std::string standard;  // padded, standard alphabet
    std::string url_safe;  // padded, URL-safe alphabet
};

class Base64Vectors : public ::testing::TestWithParam<Vector> {};

// Gives the bare form of a text, so the table needs only the padded one.
std::string unpadded(std::string s) {
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

// Padded text must decode where padding is required or optional, bare text where it is forbidden
// or optional. For whole groups of three bytes, such as "foo" with "Zm9v", both forms are the same
// text and each rule has to take it.
TEST_P(Base64Vectors, EncodeAndDecodeInEveryForm) {
    const Vector& v = GetParam();
    for (auto [alphabet, padded] : {std::pair{Base64Alphabet::standard, v.standard},
                                    std::pair{Base64Alphabet::url_safe, v.url_safe}}) {
        const std::string bare = unpadded(padded);
        EXPECT_EQ(base64_encode(v.bytes, alphabet), padded);
        EXPECT_EQ(base64_encode(v.bytes, alphabet, false), bare);
        for (auto [text, padding] : {std::pair{padded, Base64Padding::required}, std::pair{padded, Base64Padding::optional},
                                     std::pair{bare, Base64Padding::forbidden}, std::pair{bare, Base64Padding::optional}}) {
            auto r = base64_decode(text, alphabet, padding);
            ASSERT_TRUE(r.ok()) << text << ": " << r.error();
            EXPECT_EQ(*r, v.bytes) << text;
        }
    }
}

// Bytes FB FF split into the groups 62, 63 and 60, giving "+/8=" or "-_8=". The four zero bytes
// need an explicit length, as a plain literal would end at the first of them.
INSTANTIATE_TEST_SUITE_P(
    Rfc4648AndBothAlphabets, Base64Vectors,
    ::testing::Values(Vector{"", "", ""}, Vector{"f", "Zg==", "Zg=="}, Vector{"fo", "Zm8=", "Zm8="},
                      Vector{"foo", "Zm9v", "Zm9v"}, Vector{"foob", "Zm9vYg==", "Zm9vYg=="},
                      Vector{"fooba", "Zm9vYmE=", "Zm9vYmE="}, Vector{"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                      Vector{"\xfb\xff", "+/8=", "-_8="}, Vector{"\xff\xfe\xfd", "//79", "__79"},
                      Vector{std::string("\0\0\0\0", 4), "AAAAAA==", "AAAAAA=="},
                      Vector{"\x03\xe0\x3f", "A+A/", "A-A_"}));

// A text to refuse, the rules it is read under and the whole error. `name` becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct BadInput {
    const char* name;
    std::string text;
    Base64Alphabet alphabet;
    Base64Padding padding;
    std::string error;
};

class Base64Refuses : public ::testing::TestWithParam<BadInput> {};

// The whole message is compared, so a change of wording or of a reported position fails here.
TEST_P(Base64Refuses, WithAClearText) {
    const BadInput& c = GetParam();
    auto r = base64_decode(c.text, c.alphabet, c.padding);
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(r.error(), c.error);
}

constexpr auto kStd = Base64Alphabet::standard;
constexpr auto kUrl = Base64Alphabet::url_safe;
constexpr auto kReq = Base64Padding::required;
constexpr auto kNone = Base64Padding::forbidden;
constexpr auto kOpt = Base64Padding::optional;

// Positions count bytes from 0, and lengths leave out the padding: "Zm9vY===" has length 5. Its
// last character carries 6 bits, too few for a byte, and that is reported before the wrong number
// of '='. In "Zh==" the 'h' is 33, binary 100001, of which one byte uses just the top two bits;
// the rest must be zero, as in 'g', 32. In "Zm9" the '9' is 61, binary 111101, with its last two
// bits unused and one of them set.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Refuses,
    ::testing::Values(
        BadInput{"ForeignCharacter", "Zm9v!A==", kStd, kReq, "invalid base64: character '!' at position 4 is not in the alphabet"},
        BadInput{"UrlCharacterInStandard", "Zm9v-_8=", kStd, kReq,
                 "invalid base64: character '-' at position 4 is not in the alphabet"},
        BadInput{"StandardCharacterInUrl", "+/8=", kUrl, kReq,
                 "invalid base64: character '+' at position 0 is not in the alphabet"},
        BadInput{"WhiteSpace", "Zm9v\nYmFy", kStd, kReq,
                 "invalid base64: character 0x0A at position 4 is not in the alphabet"},
        BadInput{"NonAscii", "Zm\xc3\xa9v", kStd, kOpt,
                 "invalid base64: character 0xC3 at position 2 is not in the alphabet"},
        BadInput{"PaddingInTheMiddle", "Zg==Zg==", kStd, kReq, "invalid base64: padding in the middle at position 2"},
        BadInput{"PaddingBeforeData", "Zg=a", kStd, kOpt, "invalid base64: padding in the middle at position 2"},
        BadInput{"SingleCharacterLeft", "Zm9vY", kStd, kOpt,
                 "invalid base64: length 5 leaves a single character in the last group"},
        BadInput{"SingleCharacterPadded", "Zm9vY===", kStd, kReq,
                 "invalid base64: length 5 leaves a single character in the last group"},
        BadInput{"MissingPadding", "Zg", kStd, kReq,
                 "invalid base64: length 2 is not a multiple of 4 and the padding is missing"},
        BadInput{"ForbiddenPadding", "Zg==", kUrl, kNone, "invalid base64: padding at position 2 where none is allowed"},
        BadInput{"TooLittlePadding", "Zg=", kStd, kOpt, "invalid base64: wrong padding: 1 '=' after 2 characters"},
        BadInput{"TooMuchPadding", "Zm8==", kStd, kOpt, "invalid base64: wrong padding: 2 '=' after 3 characters"},
        BadInput{"PaddingAfterFullGroup", "Zm9v=", kStd, kOpt, "invalid base64: wrong padding: 1 '=' after 4 characters"},
        BadInput{"OnlyPadding", "====", kStd, kOpt, "invalid base64: wrong padding: 4 '=' after 0 characters"},
        BadInput{"TrailingBitsOfOneByte", "Zh==", kStd, kReq,
                 "invalid base64: non-zero unused bits in the last character at position 1"},
        BadInput{"TrailingBitsOfTwoBytes", "Zm9", kStd, kNone,
                 "invalid base64: non-zero unused bits in the last character at position 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64, BinaryDataRoundTrips) {
    // The fixed seed gives the same bytes on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 gen(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (std::size_t len = 0; len <= 300; ++len) {
        // Up to length 256 the input is a prefix of all byte values in order; beyond that random
        // bytes follow, 44 of them at length 300.
        std::string bytes = len < all.size() ? all.substr(0, len) : all;
        while (bytes.size() < len) bytes += static_cast<char>(byte(gen));
        for (auto alphabet : {Base64Alphabet::standard, Base64Alphabet::url_safe}) {
            for (bool pad : {true, false}) {
                const std::string text = base64_encode(bytes, alphabet, pad);
                // Padded text comes in groups of four. Bare text does so only for whole groups of
                // three bytes: 4 bytes give 6 characters, 6 bytes give 8.
                EXPECT_EQ(text.size() % 4 == 0, pad || len % 3 == 0);
                // Decoding under the strict rule, not the optional one, also checks that the
                // encoder followed `pad`.
                auto back = base64_decode(text, alphabet, pad ? Base64Padding::required : Base64Padding::forbidden);
                ASSERT_TRUE(back.ok()) << back.error();
                // Compared inside EXPECT_TRUE, so a failure prints the length and not the binary
                // strings.
                EXPECT_TRUE(*back == bytes) << "length " << len;
            }
        }
    }
}

}  // namespace
