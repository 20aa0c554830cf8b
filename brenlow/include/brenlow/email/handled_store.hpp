#pragma once
// The Message-IDs the e-mail channels have answered, kept in a DuckDB file
// (`logging.email_db_path`) for kHandledDays, so that a mail a sender's
// server delivers again, after a restart too, is not answered twice. Every
// operation is synchronous and holds the file's connection lock for its
// one statement; callers on an I/O thread run them on the blocking pool.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::email {

// How long an answered Message-ID is remembered.
inline constexpr std::chrono::hours kHandledDays{24 * 30};

class HandledStore {
public:
    explicit HandledStore(corvane::duckdb::SharedConnectionPtr conn) : conn_(std::move(conn)) {}

    // Creates the file's folder, joins the file's shared connection and runs
    // the schema. The error is the system's or DuckDB's text.
    static corvane::Result<std::shared_ptr<HandledStore>> open(std::string_view path);

    // Whether the channel (the agent's name) answered `message_id` within kHandledDays.
    corvane::Result<bool> contains(const std::string& channel, const std::string& message_id);
    // Records it as answered now.
    corvane::Result<void> insert(const std::string& channel, const std::string& message_id);
    // Deletes what is older than kHandledDays; the number of rows.
    corvane::Result<std::uint64_t> purge();

private:
    corvane::duckdb::SharedConnectionPtr conn_;
};

}  // namespace brenlow::email
