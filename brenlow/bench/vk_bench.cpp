// Markdown answers as VK plain text, next to the Telegram HTML conversion of
// the same answer: one fixed 64 KiB Russian answer kept with the benchmarks
// (headings, lists, links, tables, quotes, code), each a single pass.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "brenlow/telegram/markdown.hpp"
#include "brenlow/vk/markdown.hpp"

namespace {

const std::string& russian_answer() {
    static const std::string text = [] {
        std::ifstream in(BRENLOW_BENCH_DATA_DIR "/russian_answer.md", std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " BRENLOW_BENCH_DATA_DIR "/russian_answer.md");
        std::ostringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }();
    return text;
}

void BM_VkPlainText(benchmark::State& state) {
    const std::string& text = russian_answer();
    for (auto _ : state) benchmark::DoNotOptimize(brenlow::vk::markdown_to_plain_text(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_VkPlainText);

void BM_TelegramHtmlSameAnswer(benchmark::State& state) {
    const std::string& text = russian_answer();
    for (auto _ : state) benchmark::DoNotOptimize(brenlow::telegram::split_html_message(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TelegramHtmlSameAnswer);

}  // namespace
