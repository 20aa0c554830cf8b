/*
 * Checks how loadwren's command line becomes its options. Options are words of the form
 * --name=value, the first word with a given name decides, and a number that cannot be read gives
 * the default instead of an error.
 */
#include <gtest/gtest.h>

#include "loadwren/options.hpp"

using namespace loadwren;

namespace {

// Puts a program name in front, as in argv, so a case lists only its options.
BenchOptions read(std::vector<std::string> words) {
    words.insert(words.begin(), "loadwren");
    return read_options(std::move(words));
}

}  // namespace

TEST(LoadwrenOptions, DefaultsWithoutOptions) {
    const auto o = read({});
    EXPECT_FALSE(o.url);
    EXPECT_EQ(o.port, 3001);
    EXPECT_EQ(o.parallel, 4u);
    EXPECT_EQ(o.timeout, 90u);
    EXPECT_EQ(o.max, 0u);
    EXPECT_EQ(o.name_filter, "");
    EXPECT_EQ(o.agent_filter, "");
    EXPECT_EQ(o.args, std::vector<std::string>{"loadwren"});
}

TEST(LoadwrenOptions, PortValues) {
    // One leading plus is allowed, and values must fit 16 bits, so 65535 passes and 65536 falls
    // back to 3001. A value in the next word or a name in capitals is not recognised.
    const std::vector<std::pair<std::vector<std::string>, std::uint16_t>> cases = {
        {{"--port=+3005"}, 3005},
        {{"--port=3005"}, 3005},
        {{"--port=70000"}, 3001},
        {{"--port=65535"}, 65535},
        {{"--port=65536"}, 3001},
        {{"--port=-1"}, 3001},
        {{"--port="}, 3001},
        {{"--port=30 01"}, 3001},
        {{"--port=++3"}, 3001},
        {{"--port=3x"}, 3001},
        {{"--port", "3005"}, 3001},
        {{"--PORT=3005"}, 3001},
        {{"--port=0"}, 0},
        {{"--port=3002", "--port=3003"}, 3002},
        {{"--port=bad", "--port=3003"}, 3001},  // the first word counts, even when it cannot be read
    };
    for (const auto& [words, port] : cases) EXPECT_EQ(read(words).port, port) << words.front();
}

TEST(LoadwrenOptions, OtherNumbers) {
    auto o = read({"--timeout=0", "--max=3", "--parallel=64"});
    EXPECT_EQ(o.timeout, 0u);
    EXPECT_EQ(o.max, 3u);
    EXPECT_EQ(o.parallel, 64u);
    // The largest 64-bit value is kept; one more overflows and gives the default of 90.
    EXPECT_EQ(read({"--timeout=18446744073709551615"}).timeout, 18446744073709551615u);
    EXPECT_EQ(read({"--timeout=18446744073709551616"}).timeout, 90u);
    // Zero can be read but is raised to 1, whereas -2 cannot be read and gives the default of 4.
    EXPECT_EQ(read({"--parallel=0"}).parallel, 1u);
    EXPECT_EQ(read({"--parallel=-2"}).parallel, 4u);
    EXPECT_EQ(read({"--max=1.5"}).max, 0u);
}

TEST(LoadwrenOptions, TextOptions) {
    auto o = read({"--name=Refund|DELIVERY", "--name=other", "--agent=ШОП", "--url=http://127.0.0.1:9/"});
    // Filters are lower-cased, beyond ASCII too; the `|` stays in the text.
    EXPECT_EQ(o.name_filter, "refund|delivery");
    EXPECT_EQ(o.agent_filter, "шоп");
    EXPECT_EQ(o.url, "http://127.0.0.1:9/");
    // An empty address is still a given one, unlike the unset url of the defaults.
    EXPECT_EQ(read({"--url="}).url, "");
    // Full case mapping: one character may become several.
    EXPECT_EQ(read({"--name=İ"}).name_filter, "i\u0307");
}

TEST(LoadwrenOptions, ProgramNameTakesPartInTheSearch) {
    // The first word is searched like the others, so 4000 wins over 5000.
    auto o = read_options({"--port=4000", "--port=5000"});
    EXPECT_EQ(o.port, 4000);
    EXPECT_EQ(o.args, (std::vector<std::string>{"--port=4000", "--port=5000"}));
}

TEST(LoadwrenOptions, OptionValueAndFindOption) {
    const std::vector<std::string> args = {"x", "--a=1", "--a=2", "--b="};
    EXPECT_EQ(option_value(args, "--a=", "d"), "1");
    // An empty value counts as found; the fallback is only for an option that is absent.
    EXPECT_EQ(option_value(args, "--b=", "d"), "");
    EXPECT_EQ(option_value(args, "--c=", "d"), "d");
    EXPECT_EQ(find_option(args, "--c="), std::nullopt);
    EXPECT_EQ(find_option(args, "--b="), "");
}
