// The string class's searches, replacement and splitting on long texts, each beside the same work done
// with plain standard-string operations. Every member takes one pass over the text, so the time per
// byte stays the same from 1 MB to 8 MB and within a small factor of the plain form.

#include "kvlib/kv_string.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Measures find, replace and split on a generated text, pairing the kvString form with a
// hand-written std::string loop over the same input. The texts are built once from a fixed seed
// and shared, so both forms see identical bytes. Each benchmark reports its throughput from the
// input length in its argument, which makes the two sizes directly comparable.
const std::string kPattern = "key=";
const std::string kReplacement = "longer-key=";
const std::string kDelimiter = ",";

// Words of 2 to 9 letters separated by commas, with the pattern about every 40 bytes.
std::string MakeText(std::size_t length) {
    std::string text;
    // The last word may start at length - 1 and add at most 4 + 9 + 1 = 14 bytes, so 16 spare
    // bytes avoid a reallocation before the final cut.
    text.reserve(length + 16);
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        // The unsigned arithmetic wraps modulo 2^32 by definition, and the shift keeps the upper
        // 16 bits, since the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    while (text.size() < length) {
        // One word in five gets the pattern: five words of 5.5 letters on average, their commas
        // and one pattern make about 36.5 bytes. Generated letters never include '=', so every
        // match is one placed here.
        if (next() % 5 == 0) text += kPattern;
        const unsigned letters = 2 + next() % 8;
        for (unsigned i = 0; i < letters; ++i) text += static_cast<char>('a' + next() % 26);
        text += ',';
    }
    text.resize(length);
    return text;
}

// Any length other than 1 MB selects the 8 MB text, so a new size in Sizes needs its own text
// here, or the reported throughput would be wrong. The first call builds both texts, before the
// caller's timed loop.
const std::string& Text(std::int64_t length) {
    static const std::string small = MakeText(1 << 20);
    static const std::string large = MakeText(8 << 20);
    return length == (1 << 20) ? small : large;
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMicrosecond); }

// ---- Every occurrence -------------------------------------------------------------------------------

void KvFindAll(benchmark::State& state) {
    const kvString text(Text(state.range(0)));
    std::vector<int> positions;
    for (auto _ : state) {
        // clear() keeps the vector's capacity, so later iterations need not pay for its growth
        // again.
        positions.clear();
        benchmark::DoNotOptimize(text.FindAll(kPattern, positions));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void KvFindAllCaseInsensitive(benchmark::State& state) {
    const kvString text(Text(state.range(0)));
    std::vector<int> positions;
    for (auto _ : state) {
        positions.clear();
        // The text has only lower-case letters, so an exact search for this spelling would find
        // nothing.
        benchmark::DoNotOptimize(text.FindAll("KEY=", positions, false));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void StdFindLoop(benchmark::State& state) {
    const std::string& text = Text(state.range(0));
    std::vector<int> positions;
    for (auto _ : state) {
        positions.clear();
        // The search resumes behind the whole match, so matches never overlap: "key=key=" gives
        // positions 0 and 4.
        for (auto at = text.find(kPattern); at != std::string::npos; at = text.find(kPattern, at + kPattern.size())) {
            positions.push_back(static_cast<int>(at));
        }
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- Replace every occurrence by a longer text --------------------------------------------------------

void KvReplace(benchmark::State& state) {
    const kvString source(Text(state.range(0)));
    for (auto _ : state) {
        // Replace changes its text, so each iteration needs a fresh copy, made while the timer is
        // stopped.
        state.PauseTiming();
        kvString text(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(text.Replace(kPattern, kReplacement));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void StdOnePassReplace(benchmark::State& state) {
    const std::string& source = Text(state.range(0));
    for (auto _ : state) {
        std::string result;
        result.reserve(source.size() + source.size() / 8);
        std::size_t copied = 0;
        for (auto at = source.find(kPattern); at != std::string::npos;
             at = source.find(kPattern, at + kPattern.size())) {
            // For "ab,key=x" the match is at 3: "ab," and the replacement are appended, copied
            // becomes 7, and the tail "x" follows after the loop.
            result.append(source, copied, at - copied).append(kReplacement);
            copied = at + kPattern.size();
        }
        result.append(source, copied);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- Split at commas ----------------------------------------------------------------------------------

void KvSplit(benchmark::State& state) {
    const kvString text(Text(state.range(0)));
    kvStringVector parts;
    for (auto _ : state) benchmark::DoNotOptimize(text.Split(kDelimiter, parts));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void StdFindSplit(benchmark::State& state) {
    const std::string& text = Text(state.range(0));
    std::vector<std::string> parts;
    for (auto _ : state) {
        parts.clear();
        std::size_t from = 0;
        for (auto at = text.find(kDelimiter); at != std::string::npos; at = text.find(kDelimiter, from)) {
            // Empty parts are dropped: in "a,,b" the second comma is found at 2, where from
            // already stands, so only "a" and "b" are stored.
            if (at > from) parts.emplace_back(text, from, at - from);
            from = at + 1;
        }
        // Keeps the part after the last comma; a text that ends in a comma adds nothing here.
        if (from < text.size()) parts.emplace_back(text, from);
        benchmark::DoNotOptimize(parts.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(KvFindAll)->Apply(Sizes);
BENCHMARK(StdFindLoop)->Apply(Sizes);
BENCHMARK(KvFindAllCaseInsensitive)->Apply(Sizes);
BENCHMARK(KvReplace)->Apply(Sizes);
BENCHMARK(StdOnePassReplace)->Apply(Sizes);
BENCHMARK(KvSplit)->Apply(Sizes);
BENCHMARK(StdFindSplit)->Apply(Sizes);

BENCHMARK_MAIN();
