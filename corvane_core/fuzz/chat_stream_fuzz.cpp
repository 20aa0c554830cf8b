// libFuzzer target: arbitrary bytes as a streamed chat-completions answer,
// fed to the reader in pieces whose sizes the input chooses. Every stream
// ends in answer items (or nothing), never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/provider/openai_stream.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the piece size (1 to 64 bytes), so that lines and
    // UTF-8 sequences are cut at every place.
    const std::size_t piece = static_cast<std::size_t>(data[0] % 64) + 1;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t items = 0;
    openai::StreamReader reader([&items](StreamItem) { ++items; });
    for (std::size_t at = 0; at < body.size() && !reader.stopped(); at += piece) reader.feed(body.substr(at, piece));
    if (!reader.stopped()) reader.fail("connection closed");
    (void)openai::sanitize_utf8(body);
    return items == static_cast<std::size_t>(-1) ? 1 : 0;
}
