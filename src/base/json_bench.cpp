// Parsing cost of hostile documents: an object with very many distinct keys (an answer or a file
// of about 1 MiB) must parse in time near-linear in its size.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "base/json.h"

namespace halvorix {
namespace {

std::string ManyKeys(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) text += fmt::format("{}\"k{}\":0", i ? "," : "", i);
  return text + "}";
}

void BM_ParseManyKeys(benchmark::State& state) {
  const std::string text = ManyKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = ParseJson(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseManyKeys)->Arg(1000)->Arg(10'000)->Arg(105'425)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvorix
