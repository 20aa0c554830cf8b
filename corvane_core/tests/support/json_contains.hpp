#pragma once
// The comparison of a value read, written as JSON, with the members a
// table-driven case expects of it.
#include <gtest/gtest.h>

#include <string>

#include "corvane/util/json.hpp"

namespace corvane::testkit {

// Every member of `expected` is in `actual` with an equal value (objects
// compared the same way, recursively; everything else exactly).
inline ::testing::AssertionResult contains(const Json& actual, const Json& expected, const std::string& at = "$") {
    if (expected.is_object() && actual.is_object()) {
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (!actual.contains(it.key()))
                return ::testing::AssertionFailure() << at << "." << it.key() << " missing in " << actual.dump();
            auto r = contains(actual.at(it.key()), it.value(), at + "." + it.key());
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (expected.is_array() && actual.is_array() && expected.size() == actual.size()) {
        for (std::size_t i = 0; i < expected.size(); ++i) {
            auto r = contains(actual.at(i), expected.at(i), at + "[" + std::to_string(i) + "]");
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << at << ": got " << actual.dump() << ", expected " << expected.dump();
}

}  // namespace corvane::testkit
