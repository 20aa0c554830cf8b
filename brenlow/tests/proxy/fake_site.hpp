#pragma once
// The fetch proxy's tests reach the scripted site of the tests through a test
// network in which each given name leads to it.
#include <memory>
#include <string>
#include <vector>

#include "brenlow/proxy/proxy.hpp"
#include "support/fixture_site.hpp"

namespace brenlow::testing {

using FakeSite = corvane::testkit::FixtureSite;
using corvane::testkit::SiteReply;

inline std::shared_ptr<const proxy::TestNetwork> network_of(const FakeSite& site,
                                                            const std::vector<std::string>& names) {
    auto net = std::make_shared<proxy::TestNetwork>();
    for (const auto& name : names) net->names[name] = {site.endpoint()};
    return net;
}

}  // namespace brenlow::testing
