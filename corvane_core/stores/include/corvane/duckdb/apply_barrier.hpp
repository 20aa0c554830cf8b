#pragma once
// What every reader of a database file passes before it touches the file:
// the rows that the file's store writers have been given but not yet
// written are written first, so a reader sees every row a store took, as
// if each had gone to the database at once. The writers' own statements
// (on their threads, marked by WriterScope) never wait here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvane::duckdb {

class ApplyBarrier {
public:
    // Blocking: writes everything the writer was given so far.
    using Flush = std::function<void()>;

    // Registers a writer of the file; the number undoes it.
    std::uint64_t attach(Flush flush);
    void detach(std::uint64_t id);

    // Runs every attached writer's flush, unless the calling thread is in a
    // WriterScope. Cheap when no writer is attached.
    void pass();

    // Marks the calling thread, for its lifetime, as one that writes a
    // store's rows itself.
    class WriterScope {
    public:
        WriterScope();
        ~WriterScope();
        WriterScope(const WriterScope&) = delete;
        WriterScope& operator=(const WriterScope&) = delete;
    };

private:
    std::mutex mu_;
    std::map<std::uint64_t, Flush> writers_;
    std::uint64_t next_ = 0;
    std::atomic<bool> any_{false};  // writers_ is not empty (read without the lock first)
};

// The barrier of the database file with the connection key `key`
// (canonical_key), shared by every opener of that file while one holds it.
std::shared_ptr<ApplyBarrier> apply_barrier_for(const std::string& key);

}  // namespace corvane::duckdb
