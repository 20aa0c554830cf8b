#include "corvane/duckdb/error_kinds.hpp"

#include <cerrno>

namespace corvane::duckdb {
namespace {

constexpr std::string_view kFiles =
    "a file operation failed (a full disk, no inode left, a quota, a device error, too many open files, a lock "
    "another process holds, a folder that is gone): the files take the rows once the fault is cured";
constexpr std::string_view kRowValue =
    "a value of a row the table does not take (a key it holds already, a check, a value of the wrong kind or out "
    "of its range, a key too large, a text that is not UTF-8): the same row is refused whenever it is tried";
constexpr std::string_view kStatement =
    "the statement itself (its text, a name, a setting, a parameter, what DuckDB does not do): refused whenever "
    "it is tried";

// The names are DuckDB's own (its exception types as it writes them before
// " Error: ").
constexpr ErrorKind kKinds[] = {
    {"IO", Fault::Files, kFiles},
    {"TransactionContext", Fault::Passing,
     "a conflict with another transaction's write, or a transaction an earlier error aborted: the same rows are "
     "taken when tried again"},
    {"Out of Memory", Fault::Passing,
     "memory, or room to spill to, is short now: no row the server makes comes near the stores' memory limit"},
    {"INTERRUPT", Fault::Passing, "the statement was interrupted, not refused"},
    {"FATAL", Fault::Passing,
     "DuckDB gave the instance up (a checkpoint or write it could not finish): the database is closed and opened "
     "again from its files, which take the rows"},
    {"Connection", Fault::Passing,
     "the connection or its database is closed (also one closed after a failed write): it is opened again"},
    {"Constraint", Fault::Refused, kRowValue},
    {"Conversion", Fault::Refused, kRowValue},
    {"Out of Range", Fault::Refused, kRowValue},
    {"Decimal", Fault::Refused, kRowValue},
    {"Mismatch Type", Fault::Refused, kRowValue},
    {"Divide by Zero", Fault::Refused, kRowValue},
    {"Object Size", Fault::Refused, kRowValue},
    {"Invalid type", Fault::Refused, kRowValue},
    {"Invalid Input", Fault::Refused, kRowValue},
    {"Index", Fault::Refused, kRowValue},
    {"Sequence", Fault::Refused, kRowValue},
    {"Serialization", Fault::Refused, kRowValue},
    {"Unknown Type", Fault::Refused, kStatement},
    {"Not implemented", Fault::Refused, kStatement},
    {"Expression", Fault::Refused, kStatement},
    {"Catalog", Fault::Refused, kStatement},
    {"Parser", Fault::Refused, kStatement},
    {"Binder", Fault::Refused, kStatement},
    {"Planner", Fault::Refused, kStatement},
    {"Optimizer", Fault::Refused, kStatement},
    {"Syntax", Fault::Refused, kStatement},
    {"Settings", Fault::Refused, kStatement},
    {"Invalid Configuration", Fault::Refused, kStatement},
    {"Parameter Not Resolved", Fault::Refused, kStatement},
    {"Parameter Not Allowed", Fault::Refused, kStatement},
    {"Dependency", Fault::Refused, kStatement},
    {"Permission", Fault::Refused, "a file or setting the instance may not reach: refused whenever it is tried"},
    {"Missing Extension", Fault::Refused, "an extension the instance may not load: refused whenever it is tried"},
    {"Extension Autoloading", Fault::Refused, "as a missing extension"},
    {"HTTP", Fault::Refused, "an address: the instances reach none"},
    {"INTERNAL", Fault::Refused,
     "DuckDB's own fault met by this statement: met again whenever it is tried (the instance is closed too)"},
    {"Executor", Fault::Refused, "DuckDB's own fault met by this statement"},
    {"Scheduler", Fault::Refused, "DuckDB's own fault met by this statement"},
    {"Stat", Fault::Refused, "DuckDB's own fault met by this statement"},
    {"NullPointer", Fault::Refused, "DuckDB's own fault met by this statement"},
    {"Invalid", Fault::Refused, "an error DuckDB gives no type: refused, never waited for"},
};

constexpr std::string_view kTypeEnd = " Error: ";

const ErrorKind* kind_of(std::string_view error) {
    for (const auto& kind : kKinds)
        if (error.size() > kind.type.size() + kTypeEnd.size() && error.starts_with(kind.type) &&
            error.substr(kind.type.size(), kTypeEnd.size()) == kTypeEnd)
            return &kind;
    return nullptr;
}

}  // namespace

std::span<const ErrorKind> error_kinds() { return kKinds; }

Fault fault_of(std::string_view error) {
    const ErrorKind* kind = kind_of(error);
    return kind ? kind->fault : Fault::Refused;
}

std::string_view error_type_of(std::string_view error) {
    const ErrorKind* kind = kind_of(error);
    return kind ? kind->type : std::string_view();
}

bool is_failed_write(std::string_view error, int error_number, bool commit) {
    const std::string_view type = error_type_of(error);
    if (type == "FATAL" || type == "INTERNAL") return true;
    if (type != "IO") return false;
    if (commit) return true;
    switch (error_number) {
        case ENOSPC:
        case EDQUOT:
        case EIO:
        case EROFS:
        case EFBIG:
            return true;
        default:
            return false;
    }
}

}  // namespace corvane::duckdb
