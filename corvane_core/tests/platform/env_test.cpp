// Environment variables through get_env, and the scoped overrides tests use.
#include <gtest/gtest.h>

#include <cstdlib>

#include "corvane/platform/env.hpp"

using namespace corvane::platform;

namespace {

constexpr const char* kVar = "CORVANE_ENV_TEST_VARIABLE";

TEST(Env, ReadsTheProcessEnvironment) {
    ::setenv(kVar, "from-process", 1);
    EXPECT_EQ(get_env(kVar), "from-process");
    ::setenv(kVar, "", 1);
    EXPECT_EQ(get_env(kVar), "");  // empty is a value
    ::unsetenv(kVar);
    EXPECT_EQ(get_env(kVar), std::nullopt);
}

TEST(Env, AValueThatIsNotUtf8CountsAsUnset) {
    ::setenv(kVar, "a\xff", 1);
    EXPECT_EQ(get_env(kVar), std::nullopt);
    ::unsetenv(kVar);
}

TEST(Env, OverridesNestAndAreUndone) {
    ::setenv(kVar, "from-process", 1);
    {
        ScopedEnv outer;
        outer.set(kVar, "outer");
        EXPECT_EQ(get_env(kVar), "outer");
        {
            ScopedEnv inner;
            inner.unset(kVar);
            EXPECT_EQ(get_env(kVar), std::nullopt);
            inner.set(kVar, "inner");
            EXPECT_EQ(get_env(kVar), "inner");
        }
        EXPECT_EQ(get_env(kVar), "outer");
        EXPECT_STREQ(std::getenv(kVar), "from-process");  // the process environment is untouched
    }
    EXPECT_EQ(get_env(kVar), "from-process");
    ::unsetenv(kVar);
}

TEST(Env, AnOverrideThatIsNotUtf8CountsAsUnset) {
    ScopedEnv env;
    env.set(kVar, "\xc3");
    EXPECT_EQ(get_env(kVar), std::nullopt);
}

TEST(Env, SetEnvWritesTheProcessEnvironment) {
    ::unsetenv(kVar);
    EXPECT_TRUE(set_env(kVar, "first", false));
    EXPECT_STREQ(std::getenv(kVar), "first");
    EXPECT_FALSE(set_env(kVar, "second", false));  // exists: kept
    EXPECT_STREQ(std::getenv(kVar), "first");
    EXPECT_TRUE(set_env(kVar, "third"));
    EXPECT_STREQ(std::getenv(kVar), "third");
    ::setenv(kVar, "a\xff", 1);                     // not valid text, but it exists
    EXPECT_FALSE(set_env(kVar, "fourth", false));
    ::unsetenv(kVar);
}

TEST(Env, SetEnvRefusesMalformedNamesAndValues) {
    struct Case {
        std::string name;
        std::string value;
    } cases[] = {{"", "v"}, {"A=B", "v"}, {std::string("A\0B", 3), "v"}, {kVar, std::string("v\0w", 3)}};
    for (const auto& c : cases) EXPECT_FALSE(set_env(c.name, c.value)) << c.name;
    EXPECT_EQ(std::getenv(kVar), nullptr);
}

TEST(Env, SetEnvUnderAnOverrideChangesOnlyTheOverride) {
    ::unsetenv(kVar);
    {
        ScopedEnv env;
        env.unset(kVar);
        EXPECT_TRUE(set_env(kVar, "first", false));  // an unset override counts as missing
        EXPECT_EQ(get_env(kVar), "first");
        EXPECT_FALSE(set_env(kVar, "second", false));
        EXPECT_TRUE(set_env(kVar, "third"));
        EXPECT_EQ(get_env(kVar), "third");
        EXPECT_EQ(std::getenv(kVar), nullptr);
    }
    EXPECT_EQ(get_env(kVar), std::nullopt);
}

}  // namespace
