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

}  // namespace
