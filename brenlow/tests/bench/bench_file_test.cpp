// Benchmark files, their light form and the name-only view of an agent.yaml,
// over the cases of their table.
#include <gtest/gtest.h>

#include "brenlow/bench/bench_file.hpp"
#include "support/record_table.hpp"

namespace {

// Readers are keyed by record kind and handed, with one table case at a time, to the shared record
// check; the map is a function-local static, built on first use and shared by the cases after it.
const brenlow::testkit::RecordReaders& bench_file_readers() {
    static const brenlow::testkit::RecordReaders all{
        {"bench_file", brenlow::testkit::read_yaml_record<brenlow::bench::BenchFile>},
        {"bench_file_summary", brenlow::testkit::read_yaml_record<brenlow::bench::BenchFileSummary>},
        {"agent_name", brenlow::testkit::read_yaml_record<brenlow::bench::AgentNameOnly>},
    };
    return all;
}

class BenchFileRecords : public ::testing::TestWithParam<brenlow::testkit::RecordCase> {};

TEST_P(BenchFileRecords, ReadsAsExpected) { brenlow::testkit::check_record_case(bench_file_readers(), GetParam().data); }

// The cases are read from the JSON table before the tests run, so a new entry there becomes a test
// without a change here.
INSTANTIATE_TEST_SUITE_P(Bench, BenchFileRecords,
                         ::testing::ValuesIn(brenlow::testkit::record_cases("bench/bench_file.json")),
                         brenlow::testkit::record_case_name);

}  // namespace
