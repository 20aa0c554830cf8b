// Checks that the native third-party components link and work in this build:
// DuckDB through its C API and the QuickJS interpreter, plus the library
// versions the rest of the code base relies on.

#include <gtest/gtest.h>

#include <duckdb.h>
#include <quickjs.h>

#include <boost/asio/detail/config.hpp>
#include <boost/url/parse.hpp>
#include <boost/version.hpp>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Boost encodes its version as major * 100000 + minor * 100 + patch, so 1.81.0 is 108100; another
// patch release fails here too.
static_assert(BOOST_VERSION == 108100, "Corvane is built against Boost 1.81");
#if !defined(BOOST_ASIO_HAS_CO_AWAIT)
#error "Boost.Asio was configured without C++20 coroutine support"
#endif

namespace {

TEST(ThirdPartySmoke, DuckDbInMemoryQuery) {
  EXPECT_STREQ(duckdb_library_version(), "v1.4.4");

  duckdb_database db = nullptr;
  // A null path opens an in-memory database, so the test leaves no file behind.
  ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);

  duckdb_connection con = nullptr;
  ASSERT_EQ(duckdb_connect(db, &con), DuckDBSuccess);

  duckdb_result result;
  ASSERT_EQ(duckdb_query(con, "SELECT 40 + 2 AS answer", &result), DuckDBSuccess)
      << duckdb_result_error(&result);
  EXPECT_EQ(duckdb_column_count(&result), 1u);
  EXPECT_EQ(duckdb_row_count(&result), 1u);
  EXPECT_STREQ(duckdb_column_name(&result, 0), "answer");
  // The arguments after the result are column, then row, both counted from 0.
  EXPECT_EQ(duckdb_value_int64(&result, 0, 0), 42);
  duckdb_destroy_result(&result);

  // Errors come back as a status and a message, not as exceptions.
  duckdb_result bad;
  EXPECT_EQ(duckdb_query(con, "SELECT * FROM no_such_table", &bad), DuckDBError);
  EXPECT_NE(std::string_view(duckdb_result_error(&bad)).find("no_such_table"),
            std::string_view::npos);
  // A failed query's result owns its error text, so it is destroyed as well, after the text was
  // read.
  duckdb_destroy_result(&bad);

  // The connection goes before the database it belongs to; both calls take the handle's address
  // and set it to null.
  duckdb_disconnect(&con);
  duckdb_close(&db);
  EXPECT_EQ(db, nullptr);
}

TEST(ThirdPartySmoke, QuickJsEvaluatesExpression) {
  JSRuntime* rt = JS_NewRuntime();
  ASSERT_NE(rt, nullptr);
  JSContext* ctx = JS_NewContext(rt);
  ASSERT_NE(ctx, nullptr);

  constexpr std::string_view source = "6*7";
  // JS_Eval wants a zero byte after the given length, which a string_view over a whole literal
  // has.
  JSValue value = JS_Eval(ctx, source.data(), source.size(), "<smoke>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(value));
  std::int32_t number = 0;
  EXPECT_EQ(JS_ToInt32(ctx, &number, value), 0);
  EXPECT_EQ(number, 42);
  JS_FreeValue(ctx, value);

  // BigInt is compiled in.
  constexpr std::string_view big = "String(2n ** 70n)";
  JSValue big_value = JS_Eval(ctx, big.data(), big.size(), "<smoke>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(big_value));
  const char* text = JS_ToCString(ctx, big_value);
  ASSERT_NE(text, nullptr);
  // A plain Number would print 2 ** 70 as 1.1805916207174113e+21, so the full digits show that
  // BigInt did the work.
  EXPECT_STREQ(text, "1180591620717411303424");
  JS_FreeCString(ctx, text);
  JS_FreeValue(ctx, big_value);

  // A thrown error surfaces as an exception value.
  constexpr std::string_view failing = "throw new Error('boom')";
  JSValue thrown = JS_Eval(ctx, failing.data(), failing.size(), "<smoke>", JS_EVAL_TYPE_GLOBAL);
  EXPECT_TRUE(JS_IsException(thrown));
  // The value JS_Eval returned only marks the failure. The Error object waits in the context; this
  // call takes it out and makes the caller its owner.
  JSValue error = JS_GetException(ctx);
  const char* message = JS_ToCString(ctx, error);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "Error: boom");
  JS_FreeCString(ctx, message);
  JS_FreeValue(ctx, error);
  JS_FreeValue(ctx, thrown);

  // Strings and values are released above, then the context, then the runtime that holds their
  // memory.
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

TEST(ThirdPartySmoke, OpenSslSha256) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  constexpr std::string_view input = "abc";
  ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
  // The buffer has room for the largest digest, so only the first `length` bytes are turned into
  // hex.
  ASSERT_EQ(length, 32u);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    constexpr const char* kHex = "0123456789abcdef";
    // High half first: the first byte, 0xba, gives index 11, 'b', and then index 10, 'a'.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  // The published SHA-256 test value for "abc".
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ThirdPartySmoke, BoostUrlParses) {
  // The result is a view into the parsed text; the literal outlives it.
  auto url = boost::urls::parse_uri("http://127.0.0.1:8080/v1/sessions?limit=5");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host(), "127.0.0.1");
  EXPECT_EQ(url->port_number(), 8080);
  EXPECT_EQ(url->path(), "/v1/sessions");
}

}  // namespace
