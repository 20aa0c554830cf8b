/*
 * Gives the state store tests a store of their own in a temporary folder, with helpers that turn
 * results into plain values or text. A test calls the store through store_, while rows and exec
 * reach its tables directly, to check what was written or to backdate it.
 */
#pragma once
#include <gtest/gtest.h>

#include "corvane/state_store/state_store.hpp"
#include "duckdb/duckdb_test_support.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testkit {

inline StateScope session_scope(std::string id) { return {StateScope::Kind::Session, std::move(id)}; }
inline StateScope user_scope(std::string id) { return {StateScope::Kind::User, std::move(id)}; }
inline StateScope agent_scope(std::string id) { return {StateScope::Kind::Agent, std::move(id)}; }

// The value of a successful result, failing the test otherwise.
template <class T>
T ok_value(Result<T> r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    // EXPECT does not stop the test, so a failed result yields an empty T and the test runs on.
    if (!r.ok()) return T{};
    return std::move(r.value());
}

// JSON text of a list of values.
inline std::string values_text(const Result<std::vector<Json>>& r) {
    if (!r.ok()) return "error: " + r.error();
    Json arr = Json::array();
    for (const auto& v : r.value()) arr.push_back(v);
    return duckdb::json_text(arr);
}

class StateStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = StateStore::open(dir_.file("state/state.db"));
        ASSERT_TRUE(s.ok()) << s.error();
        store_ = std::move(s.value());
    }
    std::string rows(const std::string& sql) { return rows_text(*store_->connection(), sql); }
    void exec(const std::string& sql) {
        // The lock is held until the batch has been run and checked.
        auto conn = store_->connection()->lock();
        auto r = conn->execute_batch(sql);
        ASSERT_TRUE(r.ok()) << r.error();
    }

    TempDir dir_;
    std::shared_ptr<StateStore> store_;
    const StateScope s1_ = session_scope("s1");
};

}  // namespace corvane::testkit
