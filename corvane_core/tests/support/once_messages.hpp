#pragma once
// A message database that takes a text once only: the message store's
// table with a unique index of its own on the content, so that the same
// words sent twice are refused by the database whatever they say.
#include <string>

#include "corvane/duckdb/connection.hpp"

namespace corvane::testkit {

// Makes it at `path`; the error, empty when made.
inline std::string make_messages_taking_a_text_once(const std::string& path) {
    auto conn = duckdb::connect(path);
    if (!conn.ok()) return conn.error();
    auto made = conn->execute_batch(
        "CREATE SEQUENCE messages_seq; CREATE TABLE messages (id BIGINT PRIMARY KEY DEFAULT nextval('messages_seq'), "
        "scope TEXT NOT NULL, role TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'message', content TEXT NOT NULL, meta "
        "TEXT, created_at TIMESTAMP NOT NULL); CREATE UNIQUE INDEX once ON messages(content);");
    return made.ok() ? std::string() : made.error();
}

}  // namespace corvane::testkit
