// The watch of error_watch.hpp: one of DuckDB's client-context states (its
// C++ interface; the prebuilt library exports it and the build checks that
// headers and library are one release), told of every query's end and of
// every rollback with the error behind it.
#include "error_watch.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "client_context.hpp"
#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/main/capi/capi_internal.hpp"
#include "duckdb/main/client_context_state.hpp"

namespace dd = ::duckdb;

namespace corvane::duckdb::detail {
namespace {

constexpr const char* kKey = "corvane_error_watch";
// What DuckDB's transaction context puts before the text of a commit's
// cause.
constexpr std::string_view kFailedCommit = "Failed to commit: ";
// What DuckDB's appender puts before the error of the statement it ran.
constexpr std::string_view kBeforeCommit[] = {"", "Failed to append: "};

struct Seen {
    dd::ExceptionType type = dd::ExceptionType::INVALID;
    std::string raw;
    std::string message;
    int error_number = 0;
};

Seen seen_of(const dd::ErrorData& error) {
    Seen out;
    out.type = error.Type();
    out.raw = error.RawMessage();
    out.message = error.Message();
    const auto& extra = error.ExtraInfo();
    if (auto it = extra.find("errno"); it != extra.end()) out.error_number = std::atoi(it->second.c_str());
    return out;
}

class ErrorWatch final : public dd::ClientContextState {
public:
    using dd::ClientContextState::QueryEnd;
    using dd::ClientContextState::TransactionRollback;

    void QueryBegin(dd::ClientContext&) override {
        std::lock_guard lock(mu_);
        rolled_back_.reset();
        ended_.reset();
    }
    void QueryEnd(dd::ClientContext&, dd::optional_ptr<dd::ErrorData> error) override {
        if (!error || !error->HasError()) return;
        std::lock_guard lock(mu_);
        ended_ = seen_of(*error);
    }
    // A failed commit rolls back with its cause, before DuckDB puts the
    // cause's text into a transaction error of its own.
    void TransactionRollback(dd::MetaTransaction&, dd::ClientContext&,
                             dd::optional_ptr<dd::ErrorData> error) override {
        if (!error || !error->HasError()) return;
        std::lock_guard lock(mu_);
        rolled_back_ = seen_of(*error);
    }

    FailureKind kind(std::string text) const {
        std::lock_guard lock(mu_);
        FailureKind out;
        // The error of a commit: exactly the text DuckDB makes of the cause
        // the rollback was told of (an appender's own commit puts its own
        // words before it).
        if (rolled_back_)
            for (std::string_view before : kBeforeCommit) {
                const std::string cause = std::string(before) + std::string(kFailedCommit) + rolled_back_->raw;
                if (text != dd::ErrorData(dd::ExceptionType::TRANSACTION, cause).Message()) continue;
                out.commit = true;
                out.error_number = rolled_back_->error_number;
                out.text = dd::ErrorData(rolled_back_->type, cause).Message();
                return out;
            }
        if (ended_ && ended_->message == text) out.error_number = ended_->error_number;
        else if (rolled_back_ && rolled_back_->message == text) out.error_number = rolled_back_->error_number;
        out.text = std::move(text);
        return out;
    }

private:
    mutable std::mutex mu_;
    std::optional<Seen> rolled_back_;
    std::optional<Seen> ended_;
};

}  // namespace

void watch_errors(duckdb_connection conn) {
    const ClientContextOf context(conn);
    if (!context.get()) return;
    try {
        context.get()->registered_state->GetOrCreate<ErrorWatch>(kKey);
    } catch (const std::exception&) {
        // Without the watch errors keep DuckDB's text as it is.
    }
}

FailureKind failure_kind(duckdb_connection conn, std::string text) {
    if (conn) {
        const ClientContextOf context(conn);
        if (context.get())
            if (auto watch = context.get()->registered_state->Get<ErrorWatch>(kKey)) return watch->kind(std::move(text));
    }
    FailureKind out;
    out.text = std::move(text);
    return out;
}

std::string appender_error_text(duckdb_appender appender) {
    duckdb_error_data error = duckdb_appender_error_data(appender);
    std::string text;
    if (duckdb_error_data_has_error(error)) {
        const char* raw = duckdb_error_data_message(error);
        text = dd::ErrorData(dd::ErrorTypeFromC(duckdb_error_data_error_type(error)), raw ? raw : "").Message();
    }
    duckdb_destroy_error_data(&error);
    return text;
}

}  // namespace corvane::duckdb::detail
