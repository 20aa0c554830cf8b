#pragma once
// The body of a web-fetch request: rendered from the `fetch` section and the
// call's input, turned (with the method, the URL and the header list) into
// a request ready to send, and fingerprinted for the response cache.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <variant>

#include "corvane/http/client.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/pagedrift/fetch_config.hpp"
#include "corvane_tools/pagedrift/response_helpers.hpp"

namespace corvane::tools::pagedrift {

struct RequestBody {
    struct None {};
    struct Text {
        std::string text;
    };
    struct JsonValue {
        Json value;
    };
    struct Form {
        HeaderList pairs;
    };
    struct File {
        std::string name;
        std::string path;
        // The path came from the call's input: relative, without "..", and
        // read only through the path guard (corvane/kernel/tool_reach.hpp).
        bool confined = false;
    };
    struct Multipart {
        HeaderList fields;
        std::vector<File> files;
    };
    std::variant<None, Text, JsonValue, Form, Multipart> value;
};

// The body step: the first of `body`, `json`, `form`, `multipart` that is set.
Result<RequestBody, std::string> render_body(const FetchConfig& config, const jinja::Environment& env,
                                             const Json& input);

// Members whose pruned value is null or empty are dropped from objects, at
// every depth; array elements are never dropped.
Json prune_empty(const Json& value);

// The request to send. Files of a multipart body are read here (on the
// blocking pool); headers named user-agent in any case are left out, and a
// header that cannot be sent fails the build.
boost::asio::awaitable<Result<corvane::http::Request, std::string>> build_body(std::string_view method,
                                                                               std::string url,
                                                                               const RequestBody& body,
                                                                               const HeaderList& headers);

std::string body_fingerprint(const RequestBody& body);

// Whether the user agent's header is named (ASCII letters in any case).
bool is_user_agent(std::string_view name);

}  // namespace corvane::tools::pagedrift
