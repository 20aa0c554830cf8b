// The benchmark readers of the fixture files.
#include "corvane/config/bench_file.hpp"
#include "readers.hpp"

namespace corvane::config::fixture {

void add_record_readers(ReaderMap& readers) {
    readers.insert({
        {"bench_file", yaml<BenchFile>},
        {"bench_file_summary", yaml<BenchFileSummary>},
        {"agent_name", yaml<AgentNameOnly>},
    });
}

}  // namespace corvane::config::fixture
