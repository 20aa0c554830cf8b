#pragma once
// Tests of the HTTP client that run over each kind of connection it reads
// from: libcurl's, and the client's own ones. A suite derives its
// fixture from ClientOver and instantiates it with kEachConnection; its
// clients take their options from client_options().
#include <gtest/gtest.h>

#include "corvane/http/client.hpp"

namespace corvane::testkit {

// Whether the running test's clients use their own connections.
inline bool& own_connections() {
    static bool own = false;
    return own;
}

inline http::ClientOptions client_options() {
    http::ClientOptions options;
    options.own_connections = own_connections();
    return options;
}

class ClientOver : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { own_connections() = GetParam(); }
    void TearDown() override { own_connections() = false; }
};

inline std::string connection_kind(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Own" : "Curl"; }

}  // namespace corvane::testkit

#define CORVANE_EACH_CONNECTION ::testing::Values(false, true), ::corvane::testkit::connection_kind
