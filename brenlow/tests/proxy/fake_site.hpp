#pragma once
// The fetch proxy's tests reach the scripted site of the tests through a
// resolver table in which each given name leads to it, those names admitted
// by the guard (the site listens on loopback).
#include <memory>
#include <string>
#include <vector>

#include "brenlow/proxy/proxy.hpp"
#include "support/fixture_site.hpp"

namespace brenlow::testing {

using FakeSite = corvane::testkit::FixtureSite;
using corvane::testkit::SiteReply;

inline corvane::http::AddressPolicy network_of(const FakeSite& site, const std::vector<std::string>& names) {
    auto table = std::make_shared<corvane::http::ResolverTable>();
    for (const auto& name : names) table->names[name] = {site.endpoint()};
    corvane::http::AddressPolicy policy;
    policy.admit_hosts = names;
    policy.resolver = std::move(table);
    return policy;
}

}  // namespace brenlow::testing
