#pragma once
// A database connection URL written in a tool file. It may carry a
// password, so wherever it is shown or written (a log record, a dump of the
// configuration) the password is replaced by "***"; only a form that is read
// back to connect keeps it. Any scalar is read as its text, so no failure of
// the reader ever quotes it.
#include <string>
#include <string_view>

#include "corvane/config/read.hpp"
#include "corvane/config/write.hpp"

namespace corvane::tools {

// The URL with its password part replaced by "***": the password of the
// user information (scheme://user:password@host) and the value of every
// `password=` parameter (in a query or a key=value connection string).
std::string redact_url_password(std::string_view url);

struct ConnectionUrl {
    std::string text;  // as written, password included

    std::string redacted() const { return redact_url_password(text); }

    friend bool operator==(const ConnectionUrl&, const ConnectionUrl&) = default;
};

}  // namespace corvane::tools

namespace corvane::config {

template <>
struct ValueReader<tools::ConnectionUrl> {
    static Status read(ReadContext& cx, const Node* node, tools::ConnectionUrl& out) {
        return read_text(cx, node, out.text);
    }
};

template <>
struct ValueWriter<tools::ConnectionUrl> {
    static Json write(const tools::ConnectionUrl& value, const WriteOptions& options) {
        return options.keep_secrets ? value.text : value.redacted();
    }
};

}  // namespace corvane::config
