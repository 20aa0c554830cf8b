// Appending messages with their tokens, and deleting them.
#include <algorithm>
#include <chrono>
#include <span>
#include <string_view>
#include <vector>

#include "corvane/config/write.hpp"
#include "corvane/duckdb/appender.hpp"
#include "corvane/duckdb/purge_round.hpp"
#include "corvane/duckdb/round_write.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/log/log.hpp"
#include "core.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text_tokens.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane/duckdb/shared_connection.hpp"

namespace corvane {

using duckdb::locked;

// The text a message is found by: a plain message's content alone, for other kinds also the names
// of the called tools and the kind itself. Content "ran it" of kind "tool_call" with one call
// named "grep" gives "ran it grep tool_call". The writer takes the token rows from this text and
// search works it out again to score a message, so a change here leaves the rows already stored
// out of step with the scores.
std::string MessageStore::index_text(const std::string& kind, const std::string& content,
                                     const std::optional<std::string>& meta) {
    if (kind == "message") return content;
    std::string text = content;
    auto add = [&](const std::string& word) {
        if (!text.empty()) text.push_back(' ');
        text += word;
    };
    if (kind == "tool_call" && meta) {
        // Meta that is not valid JSON counts as null: the message is still indexed by its content
        // and kind, only without tool names.
        auto read = read_json(*meta);
        const Json parsed = read ? std::move(*read) : Json(nullptr);
        if (parsed.is_object()) {
            auto calls = parsed.find("tool_calls");
            // Entries that are no objects, or have no text as their name, are passed over one by
            // one; the others still count.
            if (calls != parsed.end() && calls->is_array())
                for (const auto& call : *calls)
                    if (call.is_object())
                        if (auto name = call.find("name"); name != call.end() && name->is_string())
                            add(name->get<std::string>());
        }
    }
    add(kind);
    return text;
}

Result<std::int64_t> MessageStore::append(const std::string& scope, const std::string& role,
                                          const std::string& content, const std::optional<std::string>& meta) {
    return append_kind(scope, role, "message", content, meta);
}

namespace {

// The words a message is found by (index_text's), without a copy of a plain
// message's text.
TokenSet tokens_of(const std::string& kind, const std::string& content, const std::optional<std::string>& meta) {
    return kind == "message" ? text_tokens(content) : text_tokens(MessageStore::index_text(kind, content, meta));
}

// Fresh ids for `n` messages, in ascending order, from the table's sequence.
Result<std::vector<std::int64_t>> next_ids(duckdb::Connection& conn, std::size_t n) {
    // range gives n rows and each draws one number from the sequence. The ascending order matters:
    // insert_round pairs the ids with the round by position, so a later append gets a higher id,
    // and the reads take the id as the order of the conversation.
    auto rows = conn.query_cached("SELECT nextval('messages_seq') AS id FROM range(CAST(? AS BIGINT)) ORDER BY id",
                                  {static_cast<std::int64_t>(n)});
    if (!rows.ok()) return Err{rows.error()};
    std::vector<std::int64_t> ids;
    ids.reserve(n);
    while (rows->next()) {
        auto id = rows->i64(0);
        if (!id.ok()) return Err{id.error()};
        ids.push_back(id.value());
    }
    // insert_round indexes this list by the position in the round, so a short list must fail here.
    if (ids.size() != n) return Err{rows->fetch_error().value_or("the sequence gave too few ids")};
    return ids;
}

// The messages and their token rows, through one appender each.
Result<std::vector<std::int64_t>> insert_round(duckdb::Connection& conn, std::span<MessageAppend* const> round) {
    // The ids are drawn first because the token rows need them as well. The caller provides the
    // transaction that holds both tables' rows together.
    auto ids = next_ids(conn, round.size());
    if (!ids.ok()) return ids;
    // Each message's own time, taken when it was handed over (the connection
    // works in UTC): a plain table appender costs far less to run than a
    // query over the appended rows.
    auto messages = duckdb::Appender::for_table(conn, "messages",
                                                {"id", "scope", "role", "kind", "content", "meta", "created_at"});
    if (!messages.ok()) return Err{messages.error()};
    auto tokens = duckdb::Appender::for_table(conn, "message_tokens", {"scope", "token", "message_id"});
    if (!tokens.ok()) return Err{tokens.error()};
    for (std::size_t i = 0; i < round.size(); ++i) {
        const MessageAppend& a = *round[i];
        const std::int64_t id = ids.value()[i];
        // Texts within their bounds are their own keys: written as they are.
        const std::string bounded_scope =
            duckdb::key_within(a.scope) ? std::string() : message_store::scope_key(a.scope);
        // The view may point into bounded_scope, which is therefore a named variable that lives
        // until the end of this pass, not a temporary.
        const std::string_view scope = duckdb::key_within(a.scope) ? std::string_view(a.scope) : bounded_scope;
        // The values follow the column order given to for_table above.
        messages->add(id).add(scope).add(a.role).add(a.kind).add(a.content).add(a.meta).add_timestamp_micros(
            a.created_micros);
        if (auto r = messages->end_row(); !r.ok()) return Err{r.error()};
        // The scope is repeated in each token row, so that search and clear_scope can pick rows by
        // scope without joining the messages.
        for (const auto& token : a.tokens) {
            if (duckdb::key_within(token, message_store::kMaxTokenBytes))
                tokens->add(scope).add(std::string_view(token)).add(id);
            else
                tokens->add(scope).add(message_store::token_key(token)).add(id);
            if (auto r = tokens->end_row(); !r.ok()) return Err{r.error()};
        }
    }
    // An appender holds rows back in a buffer. Flushing both here, inside the caller's
    // transaction, writes them out and brings a refused row back as an error of this round.
    if (auto r = messages->flush(); !r.ok()) return Err{r.error()};
    if (auto r = tokens->flush(); !r.ok()) return Err{r.error()};
    return ids;
}

// Hands an append's outcome to whoever waits for it: append_kind reads it through the shared
// result. A success without a waiter needs no word.
void report(MessageAppend& a, Result<std::int64_t> outcome) {
    if (a.result) {
        *a.result = std::move(outcome);
    } else if (!outcome.ok()) {
        // Nobody waits for this append: the failure is reported here.
        log::warn(kMessageStoreTarget, "failed to persist session message",
                  {{"scope", a.scope}, {"error", outcome.error()}});
    }
}

// Deletes a scope's messages of exactly this content with their token rows
// (inside the caller's transaction); the number of messages deleted.
Result<std::uint64_t> delete_content(duckdb::Connection& conn, const std::string& scope, const std::string& content) {
    // The token rows go first: they are found through the messages, so once those were deleted the
    // subquery would match nothing and the token rows would stay behind.
    auto tokens = conn.execute_cached(
        "DELETE FROM message_tokens WHERE message_id IN "
        "(SELECT id FROM messages WHERE scope = ? AND content = ?)",
        {message_store::scope_key(scope), content});
    if (!tokens.ok()) return Err{tokens.error()};
    // This statement's row count is the answer, so token rows are not counted.
    return conn.execute_cached("DELETE FROM messages WHERE scope = ? AND content = ?",
                               {message_store::scope_key(scope), content});
}

// An append as its journal record holds it; the tokens are worked out again
// from the text when it is read back.
void encode_append(const MessageAppend& a, duckdb::JournalOut& out) {
    // decode_append reads the fields back in just this order and with these types. The two must
    // change together, and records already in a journal file keep the order they were written in.
    out.text(std::string_view(a.scope)).text(std::string_view(a.role)).text(std::string_view(a.kind));
    out.text(std::string_view(a.content)).text(a.meta).i64(a.created_micros);
}

// Rebuilds an append from its journal record. Its result stays null, as no caller waits any more,
// so a failure to store it is logged by report.
std::optional<MessageAppend> decode_append(duckdb::JournalIn& in) {
    MessageAppend a;
    a.scope = in.text();
    a.role = in.text();
    a.kind = in.text();
    a.content = in.text();
    a.meta = in.opt_text();
    a.created_micros = in.i64();
    // Checked once after all the fields: a record that did not read in full gives nothing, never
    // an append with some fields blank.
    if (!in.complete()) return std::nullopt;
    a.tokens = tokens_of(a.kind, a.content, a.meta);
    return a;
}

}  // namespace

std::int64_t message_time_now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(platform::utc_now().time_since_epoch()).count();
}

// The order of the steps matters: the dead letters must be there before the writer, whose rounds
// use them, and the writer before the scope reader, which flushes it. The callbacks hold `this`,
// so a Core has to stay where it was built.
MessageStore::Core::Core(duckdb::SharedConnectionPtr connection, const std::string& path,
                         std::optional<std::uint64_t> applied)
    : db(std::move(connection)) {
    // Settings belong to the open database instance, so an instance opened anew needs them again.
    db->on_reopen(&Core::settings);
    if (duckdb::journal_possible(path)) {
        dead_letters = std::make_unique<duckdb::DeadLetters>("message store", path);
        dead_letters->report_existing();
    }
    // Without a journal mark the rounds have no journal position, and write_round's outcome is
    // dropped because this form of the writer's callback returns nothing. With one, the writer is
    // built in start_journaled.
    if (!applied) {
        writer = std::make_unique<duckdb::BatchWriter<MessageAppend>>(
            [this](std::vector<MessageAppend>& round) { (void)write_round(round, std::nullopt); }, kQueueCapacity,
            kMaxRound);
        writer->name_threads("message");
    } else {
        start_journaled(path, *applied);
    }
    scope_reader = std::thread([this] { read_scopes(); });
}

// Builds the writer that keeps its appends in a journal beside the database. `applied` tells it
// how far the database already got, so that the records after that point can be written to the
// table.
void MessageStore::Core::start_journaled(const std::string& path, std::uint64_t applied) {
    duckdb::Journaled<MessageAppend> journal;
    journal.path = duckdb::journal_path(path);
    journal.encode = encode_append;
    journal.decode = decode_append;
    journal.applied = applied;
    journal.barrier = db->barrier();
    journal.apply_linger = kApplyLinger;
    journal.store = "message store";
    journal.holds_turns = true;
    journal.checkpoint = [this] { return duckdb::checkpoint(*db); };
    journal.applied_now = duckdb::mark_once_reopened(db);
    // Here the writer gives the journal position of the round's first append and takes back the
    // outcome, from which it learns what was stored and what is still to be tried.
    writer = std::make_unique<duckdb::BatchWriter<MessageAppend>>(
        [this](std::vector<MessageAppend>& round, std::uint64_t first) { return write_round(round, first); },
        kQueueCapacity, kMaxRound, std::move(journal));
    writer->name_threads("message");
}

MessageStore::Core::~Core() {
    // Set before the join: read_scopes looks at it between rounds, so closing waits for the round
    // under way and not for the whole table.
    closing.store(true, std::memory_order_relaxed);
    // The reader uses the writer and the connection, so it has to end before either goes.
    if (scope_reader.joinable()) scope_reader.join();
    // The writer's last round (what is still queued) runs while everything a
    // round uses is there: the members declared after it go first.
    writer.reset();
}

// Runs on its own thread after the open and collects the hashes of the scopes stored in the table.
// Only a complete read sets scopes_read; until then, or after a failure, may_hold says yes to
// every scope.
void MessageStore::Core::read_scopes() {
    const auto started = std::chrono::steady_clock::now();
    // What the journal gave back at the open is in the table first; every
    // append from now on adds its scope itself.
    writer->flush();
    auto read = [this]() -> Result<std::vector<std::uint64_t>> {
        auto span = locked(*db, [](duckdb::Connection& conn) -> Result<std::pair<std::int64_t, std::int64_t>> {
            // An empty table gives 0 and -1, so the loop below makes no round and the read
            // succeeds with no scopes.
            auto rows = conn.query("SELECT COALESCE(min(id), 0), COALESCE(max(id), -1) FROM messages");
            if (!rows.ok()) return Err{rows.error()};
            if (!rows->next()) return Err{rows->fetch_error().value_or("the id range returned no row")};
            auto low = rows->i64(0);
            auto high = rows->i64(1);
            if (!low.ok() || !high.ok()) return Err{low.ok() ? high.error() : low.error()};
            return std::pair(*low, *high);
        });
        if (!span.ok()) return Err{span.error()};
        // In rounds of ids (their zone maps skip the rest of the table), the
        // file locked for one round at a time: reads and writes go on between.
        std::vector<std::uint64_t> out;
        // Each round covers ids from `from` up to, but not including, from + kScopeReadRound. Ids
        // 1 to 600000 take three rounds, starting at 1, 262145 and 524289. Messages added after
        // the range was read are not missed, as their appends noted the scope themselves.
        for (std::int64_t from = span->first; from <= span->second; from += kScopeReadRound) {
            // Leaves the read unfinished on purpose; the check of `closing` below keeps this from
            // being logged as a failure.
            if (closing.load(std::memory_order_relaxed)) return Err{std::string("the store closed")};
            auto round = locked(*db, [&](duckdb::Connection& conn) -> Result<void> {
                auto rows = conn.query_cached("SELECT DISTINCT scope FROM messages WHERE id >= ? AND id < ?",
                                              {from, from + kScopeReadRound});
                if (!rows.ok()) return Err{rows.error()};
                while (rows->next()) {
                    auto scope = rows->text(0);
                    if (!scope.ok()) return Err{scope.error()};
                    // The column already holds the bounded key, the same form that note_scope adds
                    // and may_hold asks for, so it is hashed as it stands.
                    out.push_back(util::KeyHashes::hash(*scope));
                }
                // A round cut short must fail the whole read: a scope left out would later be
                // answered as empty although it has messages.
                if (auto failed = rows->fetch_error()) return Err{*failed};
                return {};
            });
            if (!round.ok()) return Err{round.error()};
        }
        return out;
    };
    auto hashes = read();
    if (!hashes.ok()) {
        // Every scope is read from the table, as before the read ended.
        if (!closing.load(std::memory_order_relaxed))
            log::warn(kMessageStoreTarget, "the message store's scopes did not read; every scope is looked up",
                      {{"error", hashes.error()}});
        return;
    }
    // Taken before the hashes are moved away. A scope with messages in several rounds is counted
    // once for each of them.
    const auto count = static_cast<std::uint64_t>(hashes->size());
    scopes.add_all(std::move(hashes.value()));
    // The release store comes after add_all and pairs with the acquire load in may_hold: a thread
    // that sees the flag set also sees all the hashes.
    scopes_read.store(true, std::memory_order_release);
    log::debug(kMessageStoreTarget, "message store scopes read",
               {{"scopes", count},
                {"ms", static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::steady_clock::now() - started)
                                                     .count())}});
}

// A no is certain and lets the reads skip the table, while a yes may be wrong and then costs one
// read that finds nothing. Two scopes with the same hash give such a yes, and so does a cleared
// scope, as clear_scope takes nothing out of the set.
bool MessageStore::Core::may_hold(const std::string& scope) const {
    return !scopes_read.load(std::memory_order_acquire) || scopes.may_hold(message_store::scope_key(scope));
}

// Gives the shared round code three callbacks: how to insert rows, how to describe a refused one
// for the dead letters, and how to report the end of each append. The transactions and the retries
// happen in that code.
duckdb::RoundOutcome MessageStore::Core::write_round(std::vector<MessageAppend>& round,
                                                   std::optional<std::uint64_t> first) {
    cached_release.now_and_then(db, duckdb::kStoreMemoryLimit, "message store", kMessageStoreTarget);
    duckdb::RoundRows<MessageAppend> how;
    how.insert = [](duckdb::Connection& conn, std::span<MessageAppend* const> rows) -> Result<void> {
        auto ids = insert_round(conn, rows);
        if (!ids.ok()) return Err{ids.error()};
        // The ids are only kept in the appends here. The transaction can still fail after the
        // insert, and a retry draws new ids over these, so nobody is told before `done` runs.
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i]->id = ids.value()[i];
        return {};
    };
    // The JSON holds the fields named in Describe<MessageAppend>, so neither the tokens nor the
    // id.
    how.describe = [](const MessageAppend& a) { return config::to_json(a); };
    how.done = [](MessageAppend& a, const Result<void>& stored) {
        report(a, stored.ok() ? Result<std::int64_t>(a.id) : Result<std::int64_t>(Err{stored.error()}));
    };
    // The dead letters are null for a store without a file.
    return duckdb::write_round_or_set_aside<MessageAppend>(*db, dead_letters.get(), how, round, first);
}

// Stores one message and waits for it, returning its id. The write itself happens on the writer's
// thread, in a round with other appends.
Result<std::int64_t> MessageStore::append_kind(const std::string& scope, const std::string& role,
                                               const std::string& kind, const std::string& content,
                                               const std::optional<std::string>& meta) {
    // Shared with the queued append, because on the early return below the append stays with the
    // writer, which may fill in the result after this call has ended. The first value stands for
    // an append nobody reported on.
    auto result = std::make_shared<Result<std::int64_t>>(Err{std::string("not written")});
    // Noted before the push: otherwise, once the scopes are known, a reader could be told that the
    // scope is empty while its message is already stored.
    core_->note_scope(scope);
    const auto seq = core_->writer->push(MessageAppend{scope, role, kind, content, meta, message_time_now(),
                                                       tokens_of(kind, content, meta), result});
    if (!core_->writer->wait_written(seq)) {
        // Kept and written later; the caller hears that it is not stored now.
        return Err{"the message store cannot write now: " + core_->writer->failure()};
    }
    return std::move(*result);
}

// Queues a message without waiting for its row. The returned success says only that it was handed
// to the writer; since the append carries no result, a later failure to store it goes to the log.
boost::asio::awaitable<Result<void>> MessageStore::append_queued(std::string scope, std::string role,
                                                                 std::string kind, std::string content,
                                                                 std::optional<std::string> meta, bool in_turn) {
    MessageAppend append{std::move(scope), std::move(role), std::move(kind), std::move(content), std::move(meta),
                         message_time_now(), {}, nullptr};
    // Worked out from the append's own fields, as the parameters were moved into it just above.
    append.tokens = tokens_of(append.kind, append.content, append.meta);
    core_->note_scope(append.scope);
    using Due = duckdb::BatchWriter<MessageAppend>::Due;
    co_await core_->writer->submit(std::move(append), in_turn ? Due::WithSync : Due::Soon);
    co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> MessageStore::sync() {
    return core_->writer->sync_result("the message store cannot write: ");
}

// The reads and deletes call this before they take the connection, so that appends queued earlier
// are in the table when they look.
void MessageStore::flush() const { core_->writer->flush(); }

bool MessageStore::scopes_known() const { return core_->scopes_known(); }

bool MessageStore::may_hold(const std::string& scope) const { return core_->may_hold(scope); }

duckdb::WriterStats MessageStore::writer_stats() const { return core_->writer->stats(); }

// Deletes all messages of a scope and returns how many there were. Both tables are cleared in one
// transaction, so no token row is left pointing at a deleted message.
Result<std::uint64_t> MessageStore::clear_scope(const std::string& scope) {
    // Without this, an append queued before the call could be written after the delete and outlive
    // it.
    flush();
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<std::uint64_t> {
            auto tokens = conn.execute_cached("DELETE FROM message_tokens WHERE scope = ?", {message_store::scope_key(scope)});
            if (!tokens.ok()) return Err{tokens.error()};
            return conn.execute_cached("DELETE FROM messages WHERE scope = ?", {message_store::scope_key(scope)});
        });
    });
}

// Deletes the messages of the scope whose content is exactly this text, whatever their role or
// kind, and returns their number.
Result<std::uint64_t> MessageStore::delete_by_content(const std::string& scope, const std::string& content) {
    flush();
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&] { return delete_content(conn, scope, content); });
    });
}

// Deletes the scope's messages of exactly this content and adds one new message in the same
// transaction, so that a failed insert leaves the old ones in place. The message goes straight to
// the table and not through the writer's queue, which could not share that transaction. It gets a
// new id and time and so becomes the newest. The answer is the number deleted, 0 when the content
// was new.
Result<std::uint64_t> MessageStore::replace_by_content(const std::string& scope, const std::string& role,
                                                      const std::string& kind, const std::string& content,
                                                      const std::optional<std::string>& meta) {
    MessageAppend append{scope, role, kind, content, meta, message_time_now(),
                         tokens_of(kind, content, meta), nullptr};
    core_->note_scope(scope);
    flush();
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<std::uint64_t> {
            auto deleted = delete_content(conn, scope, content);
            if (!deleted.ok()) return Err{deleted.error()};
            // insert_round takes a list of pointers to appends; this makes a list of one.
            MessageAppend* one = &append;
            auto inserted = insert_round(conn, std::span<MessageAppend* const>(&one, 1));
            if (!inserted.ok()) return Err{inserted.error()};
            return deleted.value();
        });
    });
}

namespace {

// The LIKE pattern of the scopes and the cut-off time of a purge.
platform::UtcTime purge_cutoff(std::int64_t days) {
    // The age in seconds: 30 days give 30 * 86400 + 5 = 2592005. When the product or the sum
    // overflows, the value goes to the end of the range on the side of the sign of `days`, and the
    // subtraction below is clamped as well, so a huge number of days means a very early cut-off.
    std::int64_t secs;
    if (__builtin_mul_overflow(days, std::int64_t{86400}, &secs) || __builtin_add_overflow(secs, 5, &secs))
        secs = days > 0 ? INT64_MAX : INT64_MIN;
    return util::minus_seconds_clamped(platform::utc_now(), secs);
}

std::pair<std::string, std::string> purge_bounds(const MessageStore::Purge& purge) {
    // A prefix of "chat:" becomes the pattern "chat:%". The pair is in the order of the
    // placeholders in the purge statements.
    return {purge.prefix + "%", util::format_sql_seconds(purge_cutoff(purge.days))};
}

// Has the same condition as kPurgeMessages and must run before it, because it finds the token rows
// through messages that still exist.
constexpr std::string_view kPurgeTokens =
    "DELETE FROM message_tokens WHERE message_id IN (SELECT id FROM messages "
    "WHERE scope LIKE ? AND created_at < CAST(? AS TIMESTAMP))";
constexpr std::string_view kPurgeMessages = "DELETE FROM messages WHERE scope LIKE ? AND created_at < CAST(? AS TIMESTAMP)";

// `sql` with its two placeholders as the literals `pattern` and `cutoff`.
std::string with_literals(std::string_view sql, const std::string& pattern, const std::string& cutoff) {
    // Only the characters of `sql` are looked at, so a question mark inside the pattern is not
    // replaced in turn. The first placeholder gets the pattern, the next one the cut-off.
    std::string out;
    int n = 0;
    for (char c : sql) {
        if (c == '?') out += duckdb::string_literal(n++ == 0 ? pattern : cutoff);
        else out += c;
    }
    return out;
}

}  // namespace

// The purge as one text without parameters, which open() hands to open_store_file as work for the
// opening. The transaction keeps the two deletes together.
std::string MessageStore::purge_batch(const Purge& purge) {
    const auto [pattern, cutoff] = purge_bounds(purge);
    return "BEGIN TRANSACTION; " + with_literals(kPurgeTokens, pattern, cutoff) + "; " +
           with_literals(kPurgeMessages, pattern, cutoff) + "; COMMIT;";
}

Result<duckdb::PurgeRound> MessageStore::purge_round(const std::string& prefix,
                                                    std::chrono::system_clock::time_point cutoff, std::size_t limit) {
    // Describes the purge to the shared code: the table, its id column, the condition, and the
    // table whose message_id rows belong to those ids. The two parameters below fill the condition
    // in order.
    static const duckdb::PurgeTable kExpired{
        "messages", "id", "scope LIKE ? AND created_at < CAST(? AS TIMESTAMP)", {{"message_tokens", "message_id"}}};
    flush();
    return duckdb::purge_round(*db_, kExpired, {prefix + "%", util::format_sql_seconds(cutoff)}, limit);
}

Result<std::uint64_t> MessageStore::purge_older_than(const std::string& prefix, std::int64_t days) {
    // Taken once before the loop, so that every round has the same cut-off and messages that grow
    // old meanwhile do not prolong the purge.
    const auto at = purge_cutoff(days);
    std::uint64_t removed = 0;
    for (;;) {
        // Deletes in rounds of at most kPurgeRound until one reports that no more are left. An
        // error ends the loop, and the count of the earlier rounds is then not returned.
        auto round = purge_round(prefix, at, kPurgeRound);
        if (!round.ok()) return Err{round.error()};
        removed += round->removed;
        if (!round->more) return removed;
    }
}

}  // namespace corvane
