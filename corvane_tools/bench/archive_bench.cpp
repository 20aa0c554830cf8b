// The document archive at the size of a real one: 100 000 chunks of about
// 300 tokens, generated once per run into a temporary folder. Measures
// opening it, and the latency percentiles of a three-word search, a grouped
// search and a look-up of an absent page (one core).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <unordered_map>

#include "corvane_tools/archive/archive_search.hpp"
#include "corvane_tools/archive/archive_tool.hpp"
#include "corvane_tools/archive/tokenizer.hpp"

namespace {

using namespace corvane;
using namespace corvane::tools;
namespace fs = std::filesystem;

constexpr std::uint32_t kDocs = 100000;
constexpr std::uint32_t kTokens = 300;
constexpr std::uint32_t kWords = 6000;
constexpr std::uint32_t kSuccessors = 24;  // words that may follow a word: text repeats its phrases
constexpr std::uint32_t kChunksPerPage = 10;

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The corpus, regenerated document by document from fixed seeds.
struct Corpus {
    std::vector<std::string> words;
    std::vector<std::array<std::uint32_t, kSuccessors>> next;
    std::discrete_distribution<std::uint32_t> zipf;

    Corpus() {
        std::mt19937 rng(7);
        const char* letters = "abcdefghiklmnoprstuvy";
        std::uniform_int_distribution<int> length(3, 9), letter(0, 20);
        std::set<std::string> seen;
        while (words.size() < kWords) {
            std::string w;
            const int n = length(rng);
            for (int i = 0; i < n; ++i) w += letters[letter(rng)];
            if (archive::is_stop_word(w) || !seen.insert(w).second) continue;
            words.push_back(w);
        }
        std::vector<double> weights;
        for (std::uint32_t i = 0; i < kWords; ++i) weights.push_back(1.0 / std::pow(i + 1.0, 0.9));
        zipf = std::discrete_distribution<std::uint32_t>(weights.begin(), weights.end());
        next.resize(kWords);
        for (auto& n : next)
            for (auto& w : n) w = zipf(rng);
    }

    std::vector<std::uint32_t> tokens(std::uint32_t doc) {
        std::mt19937 rng(1000 + doc);
        std::uniform_int_distribution<std::uint32_t> pick(0, kSuccessors - 1), restart(0, 9);
        std::vector<std::uint32_t> out;
        std::uint32_t w = zipf(rng);
        for (std::uint32_t i = 0; i < kTokens; ++i) {
            out.push_back(w);
            w = restart(rng) == 0 ? zipf(rng) : next[w][pick(rng)];
        }
        return out;
    }
};

// Builds the archive: terms are the tokens, adjacent pairs and the windows
// of each word, written term range by term range so that the postings
// never all sit in memory.
fs::path build_archive() {
    const fs::path dir = fs::temp_directory_path() / ("corvane-bench-archive-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Corpus corpus;

    // Term ids: words, then pairs (word, successor slot), then windows.
    std::vector<std::string> names(corpus.words);
    std::unordered_map<std::uint64_t, std::uint32_t> pair_id;
    std::unordered_map<std::string, std::uint32_t> window_id;
    std::vector<std::vector<std::uint32_t>> windows_of(kWords);
    for (std::uint32_t w = 0; w < kWords; ++w) {
        for (const auto& win : archive::char_windows(corpus.words[w])) {
            auto [it, added] = window_id.try_emplace(win, 0);
            if (added) {
                it->second = static_cast<std::uint32_t>(names.size());
                names.push_back(win);
            }
            windows_of[w].push_back(it->second);
        }
    }
    auto pair_term = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint64_t key = (static_cast<std::uint64_t>(a) << 32) | b;
        auto [it, added] = pair_id.try_emplace(key, 0);
        if (added) {
            it->second = static_cast<std::uint32_t>(names.size());
            names.push_back(corpus.words[a] + "_" + corpus.words[b]);
        }
        return it->second;
    };
    auto doc_terms = [&](std::uint32_t doc, std::vector<std::pair<std::uint32_t, std::uint16_t>>& out) {
        const auto toks = corpus.tokens(doc);
        std::vector<std::uint32_t> ids;
        for (std::size_t i = 0; i < toks.size(); ++i) {
            ids.push_back(toks[i]);
            if (i + 1 < toks.size()) ids.push_back(pair_term(toks[i], toks[i + 1]));
            for (auto w : windows_of[toks[i]]) ids.push_back(w);
        }
        std::sort(ids.begin(), ids.end());
        out.clear();
        for (std::size_t i = 0; i < ids.size();) {
            std::size_t j = i;
            while (j < ids.size() && ids[j] == ids[i]) ++j;
            out.emplace_back(ids[i], static_cast<std::uint16_t>(j - i));
            i = j;
        }
    };

    // Pass 1: document frequencies.
    std::vector<std::uint32_t> df;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> terms;
    for (std::uint32_t d = 0; d < kDocs; ++d) {
        doc_terms(d, terms);
        if (df.size() < names.size()) df.resize(names.size(), 0);
        for (auto& [t, tf] : terms) ++df[t];
    }
    df.resize(names.size(), 0);
    std::vector<std::uint32_t> order(names.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return names[a] < names[b]; });
    std::vector<std::uint64_t> offset(names.size());
    std::string table;
    std::uint64_t at = 0;
    for (auto t : order) {
        offset[t] = at;
        table += static_cast<char>(names[t].size());
        table += names[t];
        put32(table, df[t]);
        put32(table, static_cast<std::uint32_t>(at));
        at += 6ull * df[t];
    }
    std::string header;
    put32(header, 0x56435241);
    put32(header, 2);
    put32(header, static_cast<std::uint32_t>(names.size()));
    put32(header, static_cast<std::uint32_t>(16 + table.size()));
    {
        std::ofstream out(dir / "terms.bin", std::ios::binary | std::ios::trunc);
        out << header << table;
        // Pass 2, by ranges of the sorted term order.
        constexpr std::uint64_t kSlice = 64ull << 20;
        std::size_t first = 0;
        while (first < order.size()) {
            std::size_t last = first;
            std::uint64_t bytes = 0;
            while (last < order.size() && (bytes == 0 || bytes + 6ull * df[order[last]] <= kSlice)) bytes += 6ull * df[order[last++]];
            const std::uint64_t base = offset[order[first]];
            std::vector<char> slice(bytes);
            std::vector<std::uint64_t> cursor(names.size(), UINT64_MAX);
            for (std::size_t i = first; i < last; ++i) cursor[order[i]] = offset[order[i]] - base;
            for (std::uint32_t d = 0; d < kDocs; ++d) {
                doc_terms(d, terms);
                for (auto& [t, tf] : terms) {
                    if (cursor[t] == UINT64_MAX) continue;
                    char* p = slice.data() + cursor[t];
                    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((d >> (8 * i)) & 0xFF);
                    p[4] = static_cast<char>(tf & 0xFF);
                    p[5] = static_cast<char>(tf >> 8);
                    cursor[t] += 6;
                }
            }
            out.write(slice.data(), static_cast<std::streamsize>(slice.size()));
            first = last;
        }
    }
    {
        std::ofstream out(dir / "docs.bin", std::ios::binary | std::ios::trunc);
        std::string directory;
        put32(directory, kDocs);
        std::uint64_t pos = 4 + 12ull * kDocs;
        std::vector<std::string> records;
        std::string bodies;
        for (std::uint32_t d = 0; d < kDocs; ++d) {
            std::string text;
            for (auto w : corpus.tokens(d)) text += corpus.words[w] + " ";
            const std::uint32_t page = d / kChunksPerPage;
            Json rec{{"id", d},
                     {"url", "https://docs.example/page/" + std::to_string(page)},
                     {"title", corpus.words[page % kWords] + " " + corpus.words[(page * 7) % kWords]},
                     {"chunk", d % kChunksPerPage},
                     {"chunks", kChunksPerPage},
                     {"text", text},
                     {"token_count", kTokens},
                     {"meta", {{"year", 2000 + page % 25}}}};
            const std::string json = rec.dump();
            put32(directory, d);
            put64(directory, pos + bodies.size());
            put32(bodies, static_cast<std::uint32_t>(json.size()));
            bodies += json;
        }
        out << directory << bodies;
    }
    Json meta{{"source", "bench corpus"}, {"version", 1},      {"doc_count", kDocs},
              {"avg_doc_len", kTokens},   {"chunk_size", 300}, {"chunk_overlap", 0},
              {"created", "bench"}};
    std::ofstream(dir / "meta.json") << meta.dump();
    return dir;
}

struct Fixture {
    fs::path dir = build_archive();
    std::shared_ptr<archive::ArchiveReader> reader;
    std::vector<std::string> queries;
    Corpus corpus;

    Fixture() {
        auto r = archive::open_index(dir);
        if (!r) throw std::runtime_error(r.error());
        reader = *r;
        // Three words of middling frequency, in phrases of the corpus.
        std::mt19937 rng(99);
        std::uniform_int_distribution<std::uint32_t> mid(50, 2000), slot(0, kSuccessors - 1);
        for (int i = 0; i < 300; ++i) {
            const std::uint32_t a = mid(rng), b = corpus.next[a][slot(rng)], c = mid(rng);
            queries.push_back(corpus.words[a] + " " + corpus.words[b] + " " + corpus.words[c]);
        }
    }
    ~Fixture() {
        reader.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void report_sorted_latency(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

template <class F>
void timed(benchmark::State& state, F&& one) {
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        one(i++);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    report_sorted_latency(state, ms);
}

void BM_ArchiveOpenIndex(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto r = archive::open_index(f.dir);
        benchmark::DoNotOptimize(r);
    }
    state.counters["terms"] = static_cast<double>(f.reader->term_count());
    state.counters["terms_bin_MB"] = static_cast<double>(fs::file_size(f.dir / "terms.bin")) / 1048576.0;
}
BENCHMARK(BM_ArchiveOpenIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ArchiveSearch(benchmark::State& state) {
    auto& f = fixture();
    timed(state, [&](std::size_t i) { benchmark::DoNotOptimize(archive::search(*f.reader, f.queries[i % f.queries.size()], 15)); });
}
BENCHMARK(BM_ArchiveSearch)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_ArchiveSearchGrouped(benchmark::State& state) {
    auto& f = fixture();
    timed(state, [&](std::size_t i) {
        benchmark::DoNotOptimize(archive::search_grouped(*f.reader, f.queries[i % f.queries.size()], 15));
    });
}
BENCHMARK(BM_ArchiveSearchGrouped)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_ArchiveLookupAbsent(benchmark::State& state) {
    auto& f = fixture();
    const std::string yaml = "kind: archive_tool\nname: kb\ndescription: d\nparameters: {}\nmode: lookup\narchive: {path: '" +
                             f.dir.string() + "'}\n";
    auto tool = archive_tool::parse_config(yaml);
    if (!tool || !tool->has_value()) {
        state.SkipWithError("archive tool");
        return;
    }
    timed(state, [&](std::size_t i) {
        benchmark::DoNotOptimize(
            archive_tool::execute(**tool, {{"url", "https://elsewhere.example/x/" + f.corpus.words[100 + i % 1000]}}));
    });
}
BENCHMARK(BM_ArchiveLookupAbsent)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
