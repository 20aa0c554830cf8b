#pragma once
// Helpers of the configuration tests: fixture files (JSON, read with the JSON
// library, not with the reader under test), input texts, script values and
// the comparison of read values with their expectation.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "corvane/util/json.hpp"
#include "support/fixture_file.hpp"
#include "support/json_contains.hpp"
#include "corvane/script/value.hpp"

namespace corvane::testkit {

#ifdef CORVANE_TEST_FIXTURE_DIR
inline Json load_fixture(const std::string& name) {
    return load_json_file(std::string(CORVANE_TEST_FIXTURE_DIR) + "/config/" + name);
}
#endif

// Script values written in JSON: null is unit, numbers without a fraction are
// script integers, and one-key objects whose key starts with '$' stand for the
// other kinds: {"$float": 60}, {"$char": "a"}, {"$fn": "f"}, {"$timestamp": 0},
// {"$blob": [1, 2]}, {"$u32": 5}, {"$u64": 5}, {"$i32": -5}, {"$host": "Type"}.
inline script::Value script_value(const Json& j) {
    using script::Value;
    if (j.is_null()) return Value{};
    if (j.is_boolean()) return Value(j.get<bool>());
    if (j.is_number_float()) return Value(j.get<double>());
    if (j.is_number()) return Value(j.get<std::int64_t>());
    if (j.is_string()) return Value(j.get<std::string>());
    if (j.is_array()) {
        Value::Array a;
        for (const auto& item : j) a.push_back(script_value(item));
        return Value(std::move(a));
    }
    if (j.size() == 1 && j.begin().key().starts_with("$")) {
        const std::string tag = j.begin().key();
        const Json& v = j.begin().value();
        if (tag == "$float" && v.is_string())  // "inf" or "nan"
            return Value(v == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN());
        if (tag == "$float") return Value(v.get<double>());
        if (tag == "$char") return Value(static_cast<char32_t>(v.get<std::string>()[0]));
        if (tag == "$fn") return Value(script::FnPtr{v.get<std::string>(), {}});
        if (tag == "$timestamp") return Value(script::Timestamp{});
        if (tag == "$blob") return Value(v.get<Value::Blob>());
        if (tag == "$u32") return Value(script::HostInt::u32(v.get<std::uint32_t>()));
        if (tag == "$u64") return Value(script::HostInt::u64(v.get<std::uint64_t>()));
        if (tag == "$i32") return Value(script::HostInt::i32(v.get<std::int32_t>()));
        if (tag == "$host") return Value(script::HostObject{v.get<std::string>(), nullptr});
    }
    Value::Map m;
    for (auto it = j.begin(); it != j.end(); ++it) m[it.key()] = script_value(it.value());
    return Value(std::move(m));
}

}  // namespace corvane::testkit
