// The password part of a connection URL is masked wherever the URL is shown.
#include <gtest/gtest.h>

#include "corvane_tools/sql/connection_url.hpp"

using corvane::tools::redact_url_password;

TEST(ConnectionUrl, PasswordPartsAreMasked) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"postgres://app:s3cret@db:5432/x", "postgres://app:***@db:5432/x"},
        {"postgres://app:p@ss:w@rd@db/x?sslmode=require", "postgres://app:***@db/x?sslmode=require"},
        {"mysql://app@db/x", "mysql://app@db/x"},
        {"mysql://db/x", "mysql://db/x"},
        {"postgres://app:@db/x", "postgres://app:***@db/x"},
        {"postgres://db/x?user=app&password=s3cret&ssl=1", "postgres://db/x?user=app&password=***&ssl=1"},
        {"postgres://db/x?PASSWORD=s3cret", "postgres://db/x?PASSWORD=***"},
        {"host=db user=app password=s3cret dbname=x", "host=db user=app password=*** dbname=x"},
        {"host=db password='s e c' dbname=x", "host=db password=*** dbname=x"},
        {"host=db mypassword=visible", "host=db mypassword=visible"},
        {"", ""},
        {"postgres://app:s3cret@db/x#password=y", "postgres://app:***@db/x#password=y"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_url_password(c.url), c.shown) << c.url;
}
