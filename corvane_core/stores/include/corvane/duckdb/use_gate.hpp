#pragma once
// The uses of one database file's connections going on now. Every
// connection to the file shares its DuckDB instance, and so its memory
// limit: what changes the instance for a moment (the limit lowered to drop
// cached blocks) runs only while no other connection is in use, and holds
// new uses off until it is done, so that no statement of another
// connection meets the lowered limit.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvane::duckdb {

class UseGate {
public:
    // A use of one of the file's connections begins: waits while something
    // runs alone.
    void enter();
    void leave();

    // Runs `alone` when the caller's own use (it has entered) is the only
    // one, every use that begins meanwhile waiting until it returns. False,
    // without running it, when another use is going on.
    bool run_alone(const std::function<void()>& alone);

    // Uses waiting for something that runs alone.
    std::size_t waiting() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::size_t inside_ = 0;
    std::size_t waiting_ = 0;
    bool alone_ = false;
};

// The gate of the database file with the connection key `key`
// (canonical_key), shared by every connection to that file while one
// holds it.
std::shared_ptr<UseGate> use_gate_for(const std::string& key);

}  // namespace corvane::duckdb
