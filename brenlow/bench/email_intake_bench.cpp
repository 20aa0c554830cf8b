// Incoming mail into the e-mail channel's record: a 1 MiB multipart message
// (text, HTML and a base64 attachment), next to a plain base64 decode of a
// megabyte, the floor of work that touches every byte once.
#include <string>

#include <benchmark/benchmark.h>

#include "brenlow/email/intake.hpp"
#include "corvane/util/base64.hpp"

namespace {

// Makes a large mail entirely in memory and times its parsing against bare base64 decoding.
// Pseudo-random bytes are encoded, broken into mail lines and placed behind a text part and an
// HTML part in nested multipart boundaries. Both benchmarks prepare their input before the loop
// and report throughput over the encoded input size, so their rates can be compared directly.
constexpr std::size_t kMiB = 1024 * 1024;

// Deterministic bytes that do not compress into runs.
std::string attachment_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // The state must start nonzero: these xor and shift steps would turn zero into zero for ever
    // and fill the attachment with one byte. The fixed seed gives the same bytes in every run.
    std::uint32_t x = 2463534242u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x & 0xFF);
    }
    return bytes;
}

std::string wrapped(const std::string& base64) {
    std::string out;
    // Every full line takes 78 bytes, 76 of base64 and 2 for the line end. The last piece may be
    // shorter but still gets its line end, so the closing boundary that follows starts on a line
    // of its own.
    for (std::size_t i = 0; i < base64.size(); i += 76) out += base64.substr(i, 76) + "\r\n";
    return out;
}

std::string multipart_mail() {
    std::string text_part = "Добрый день!\r\n\r\nВо вложении отчёт за квартал; итоги ниже.\r\n";
    while (text_part.size() < 4096) text_part += "Строка отчёта с цифрами 12 345 и 67 890.\r\n";
    std::string html_part = "<html><body><p>Добрый день!</p>";
    while (html_part.size() < 8192) html_part += "<p>Строка отчёта с цифрами <b>12 345</b> и <i>67 890</i>.</p>\r\n";
    html_part += "</body></html>\r\n";
    std::string head =
        "From: Anna Petrova <anna@example.org>\r\nTo: agent@example.test\r\n"
        "Subject: =?UTF-8?B?0J7RgtGH0ZHRgiDQt9CwINC60LLQsNGA0YLQsNC7?=\r\n"
        "Message-Id: <report-1@example.org>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"OUTER\"\r\n\r\n"
        "--OUTER\r\nContent-Type: multipart/alternative; boundary=\"INNER\"\r\n\r\n"
        "--INNER\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
        text_part +
        "--INNER\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + html_part +
        "--INNER--\r\n"
        "--OUTER\r\nContent-Type: application/octet-stream; name=\"report.bin\"\r\n"
        "Content-Disposition: attachment; filename=\"report.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const std::string tail = "--OUTER--\r\n";
    // The attachment fills the message up to one MiB.
    const std::size_t room = kMiB - head.size() - tail.size();
    // 57 raw bytes encode to 76 characters, which wrapped() makes a line of 78 bytes. Dividing
    // first rounds down to whole lines: a room of 1000000 gives 12820 lines, 730740 raw bytes and
    // 999960 wrapped ones. The mail therefore never exceeds 1 MiB and falls short by less than one
    // line. Keep the order of the operations.
    const std::size_t raw = room / 78 * 57;
    std::string mail = head + wrapped(corvane::util::base64_encode(attachment_bytes(raw))) + tail;
    return mail;
}

void BM_IntakeParseMultipart1MiB(benchmark::State& state) {
    const std::string mail = multipart_mail();
    for (auto _ : state) {
        auto record = brenlow::email::parse_message(mail);
        if (!record || record->body.empty()) state.SkipWithError("the mail did not parse");
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(mail.size()));
    state.counters["mail_bytes"] = static_cast<double>(mail.size());
}
BENCHMARK(BM_IntakeParseMultipart1MiB)->Unit(benchmark::kMillisecond);

void BM_Base64Decode1MiB(benchmark::State& state) {
    // 786432 raw bytes, a multiple of 3, encode to exactly 1048576 characters without padding.
    const std::string text = corvane::util::base64_encode(attachment_bytes(kMiB / 4 * 3));
    for (auto _ : state) {
        auto bytes = corvane::util::base64_decode(text);
        if (!bytes) state.SkipWithError("base64 did not decode");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Base64Decode1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
