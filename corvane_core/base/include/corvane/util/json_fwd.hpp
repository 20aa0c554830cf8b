#pragma once
// The system's JSON value type, declared: for a header that only names it
// (a member held in a config::Boxed, a function's parameter or result). A
// source that builds, reads or copies a value includes corvane/util/json.hpp.
//
// The library's own declarations (nlohmann/json_fwd.hpp) bring <map> and
// <memory> into every header that names the type; these say the same with
// what the type's arguments need, in the library's versioned namespace, and
// without default arguments, so that both may be seen by one source.
// corvane/util/json.hpp checks that the two name one type.
#include <cstdint>
#include <nlohmann/detail/abi_macros.hpp>
#include <string>
#include <vector>

NLOHMANN_JSON_NAMESPACE_BEGIN
template <typename T, typename SFINAE>
struct adl_serializer;
template <template <typename U, typename V, typename... Args> class ObjectType,
          template <typename U, typename... Args> class ArrayType, class StringType, class BooleanType,
          class NumberIntegerType, class NumberUnsignedType, class NumberFloatType,
          template <typename U> class AllocatorType, template <typename T, typename SFINAE> class JSONSerializer,
          class BinaryType>
class basic_json;
template <class Key, class T, class IgnoredLess, class Allocator>
struct ordered_map;
NLOHMANN_JSON_NAMESPACE_END

namespace corvane {

// Member order is kept as written (the library's ordered_json).
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t,
                                  double, std::allocator, nlohmann::adl_serializer, std::vector<std::uint8_t>>;

}  // namespace corvane
