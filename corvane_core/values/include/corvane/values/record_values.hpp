#pragma once
// How the kernel's own value types are written in declared records
// (config/describe.hpp): a process identifier as its 36-character
// hyphenated form, a time as RFC 3339 in UTC ("2026-12-17T10:20:30.120Z"),
// a boxed JSON value (of a tool's result) as the value it holds. A source
// that writes a kernel event or a record holding these includes this header.
#include <string>

#include "corvane/config/boxed.hpp"
#include "corvane/config/write.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/json_write.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane/values/message.hpp"
#include "corvane/values/pid.hpp"

namespace corvane::config {

template <>
struct ValueWriter<Pid> {
    static Json write(const Pid& value, const WriteOptions&) { return value.hyphenated(); }
};

template <>
struct TextWriter<Pid> {
    static void append(std::string& out, const Pid& value, const WriteOptions&) {
        out.push_back('"');
        value.append_hyphenated(out);
        out.push_back('"');
    }
    static std::size_t hint(const Pid&) { return 38; }
};

template <>
struct ValueWriter<platform::UtcTime> {
    static Json write(platform::UtcTime value, const WriteOptions&) { return util::format_rfc3339(value); }
};

template <>
struct TextWriter<platform::UtcTime> {
    static void append(std::string& out, platform::UtcTime value, const WriteOptions&) {
        out.push_back('"');
        util::append_rfc3339(out, value);
        out.push_back('"');
    }
    static std::size_t hint(platform::UtcTime) { return 32; }
};

template <>
struct Describe<ToolCallRequest> {
    using T = ToolCallRequest;
    static constexpr std::string_view name = "ToolCallRequest";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id),
        CORVANE_FIELD(name),
        CORVANE_FIELD(arguments),
    };
};

}  // namespace corvane::config
