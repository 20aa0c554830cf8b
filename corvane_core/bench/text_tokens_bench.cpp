// The keyword view of a message, as the message store takes it for every
// message it keeps (on the thread of the turn that wrote it): a short
// answer, and answers of about 2 KB in English and in Russian.
#include <benchmark/benchmark.h>

#include <string>

#include "corvane/util/text_tokens.hpp"

namespace {

std::string repeated(std::string_view sentence, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += sentence;
    return text;
}

const std::string kShort = "Here is a brief answer about the weather today.";
const std::string kEnglish =
    repeated("The quarterly report shows that revenue grew by 12% in 2024, while costs for the new "
             "warehouse in Hamburg stayed below the budget; see section 3.2 for details. ",
             2048);
const std::string kRussian =
    repeated("Отчёт за квартал показывает, что выручка выросла на 12% в 2024 году, а расходы на новый "
             "склад в Гамбурге остались ниже бюджета; подробности в разделе 3.2. ",
             2048);

void BM_TextTokens(benchmark::State& state, const std::string* text) {
    for (auto _ : state) benchmark::DoNotOptimize(corvane::text_tokens(*text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_TextTokens, short_answer, &kShort);
BENCHMARK_CAPTURE(BM_TextTokens, english_2k, &kEnglish);
BENCHMARK_CAPTURE(BM_TextTokens, russian_2k, &kRussian);
