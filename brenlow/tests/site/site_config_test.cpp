// The front matter of the site's index.md: its records over the cases of
// their table.
#include <gtest/gtest.h>

#include "brenlow/site/site_config.hpp"
#include "support/record_table.hpp"

namespace {

using namespace brenlow::testkit;

const RecordReaders& site_config_readers() {
    static const RecordReaders all{
        {"site_config", read_yaml_record<brenlow::site::SiteConfig>},
    };
    return all;
}

class SiteConfigRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SiteConfigRecords, ReadsAsExpected) { check_record_case(site_config_readers(), GetParam().data); }

INSTANTIATE_TEST_SUITE_P(Site, SiteConfigRecords, ::testing::ValuesIn(record_cases("site/site_config.json")),
                         record_case_name);

}  // namespace
