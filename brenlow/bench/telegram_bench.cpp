// Markdown answers into Telegram HTML messages.
#include <string>

#include <benchmark/benchmark.h>

#include "brenlow/channels/stream_buffer.hpp"
#include "brenlow/telegram/markdown.hpp"

namespace {

// About 64 KiB of a typical long answer: headings, paragraphs with inline
// markup, lists, a table, a quote and code.
std::string mixed_answer() {
    const std::string section =
        "## Results for *the quarter*\n\n"
        "The totals are **up 12%** against last year; see [the report](https://example.com/r?a=1&b=2) "
        "and `summary.csv` for details. Prices < 100 & > 10 are ~~estimates~~.\n\n"
        "1. First point with some text\n2. Second point\n   - nested detail\n3. Third\n\n"
        "- [x] checked task\n- [ ] open task\n\n"
        "| Region | Sales | Change |\n|---|---:|---|\n| North | 1,204 | +3% |\n| South | 980 | -1% |\n\n"
        "> A quoted remark\n> over two lines\n\n"
        "```python\nfor row in rows:\n    print(row['name'], row['value'] * 2)\n```\n\n";
    std::string text;
    while (text.size() < 64 * 1024) text += section;
    return text;
}

void BM_SplitHtmlMessage(benchmark::State& state) {
    const std::string text = mixed_answer();
    for (auto _ : state) benchmark::DoNotOptimize(brenlow::telegram::split_html_message(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SplitHtmlMessage);

// The token path of the Telegram turn sink: one million small tokens into its
// buffer, every due flush step converted to the HTML messages it sends; the
// messages are kept by a recording sender instead of going out.
void BM_TelegramSinkTokenPath(benchmark::State& state) {
    const std::string pieces[] = {"The ", "totals ", "are ", "**up", " 12%** ", "against ", "last ", "year.\n",
                                  "Ещё ", "строка ", "текста ", "— ", "и ", "конец.\n"};
    constexpr std::int64_t kTokens = 1'000'000;
    for (auto _ : state) {
        brenlow::channels::StreamBuffer buffer;
        std::size_t messages = 0;
        auto send = [&](const std::string& chunk) {
            for (auto& message : brenlow::telegram::split_html_message(chunk)) {
                benchmark::DoNotOptimize(message);
                ++messages;
            }
        };
        for (std::int64_t i = 0; i < kTokens; ++i) {
            if (buffer.append(pieces[i % std::size(pieces)])) {
                if (auto chunk = buffer.take_chunk()) send(*chunk);
            }
        }
        while (auto chunk = buffer.take_chunk()) send(*chunk);
        benchmark::DoNotOptimize(messages);
    }
    state.SetItemsProcessed(state.iterations() * kTokens);
}
BENCHMARK(BM_TelegramSinkTokenPath)->Unit(benchmark::kMillisecond);

}  // namespace
