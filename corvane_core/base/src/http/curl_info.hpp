#pragma once
// The informational lines curl writes about a transfer (its verbose
// output, taken through the debug callback) that tell what became of a
// request sent over HTTP/2, which curl reports in no other way:
//  - "Using Stream ID: N (easy handle 0x...)": the request went out as stream N;
//  - "received GOAWAY, error=E, last_stream=L" ("recveived" in the libcurl of
//    Debian 12): the server takes no stream above L, and did not act on any
//    of them (RFC 9113, 6.8);
//  - "REFUSED_STREAM, retrying a fresh connect": curl sends again a request
//    whose stream the server refused (RST_STREAM with REFUSED_STREAM) on a
//    connection that was not a kept one.
#include <cstdint>
#include <string_view>

namespace corvane::http::detail {

struct CurlInfo {
    enum class Kind { Other, StreamId, GoAway, RefusedStreamRetry };
    Kind kind = Kind::Other;
    std::uint32_t number = 0;  // the stream id, or the GOAWAY's last stream id
};

CurlInfo read_curl_info(std::string_view line);

}  // namespace corvane::http::detail
