// Record-file timings on a file of 100,000 records (override with PROMAVEN_BENCH_RECORDS), made
// once in a scratch directory under PROMAVEN_BENCH_DIR (default: the system's temporary
// directory; it must be a real disk for the ADD/PUT figures to mean anything).
//
// Every benchmark runs in repetitions and reports their median. ADD and PUT time one call per
// repetition; the reads time many calls per repetition.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/fixed.h"
#include "data/mok.h"

namespace {

using pm::data::Field;
using pm::data::Key;
using pm::data::Mok;

std::size_t record_count() {
  const char* n = std::getenv("PROMAVEN_BENCH_RECORDS");
  return n ? std::stoul(n) : 100000;
}

void fill(Mok& m, std::size_t i) {
  pm::data::clear(m.rec);
  pm::assign(pm::data::field(m.rec, Field::PRODUCT), "PRODUCT " + std::to_string(i % 5000));
  pm::assign(pm::data::field(m.rec, Field::VENDOR), "VENDOR " + std::to_string(i % 700));
  // Three classes: runs of tens of thousands of equal leading key parts.
  pm::assign(pm::data::field(m.rec, Field::CLASS), std::string(1, "ABC"[i % 3]));
  pm::assign(pm::data::field(m.rec, Field::ZIP), std::to_string(10000 + i % 89999) + "-0000");
  m.COMMENTS.fill(' ');
  if (i % 10 == 0) pm::assign(std::span<char>(m.COMMENTS.data(), 76), "a line of notes");
}

// The shared file: made on first use, removed at exit.
struct File {
  std::filesystem::path dir;
  std::unique_ptr<Mok> mok;
  File() {
    const char* base = std::getenv("PROMAVEN_BENCH_DIR");
    std::string tmpl =
        (std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
         "promaven-bench-XXXXXX")
            .string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    const std::string path = (dir / "MOK.DAT").string();
    std::string msg;
    if (!Mok::create(path, &msg)) throw std::runtime_error(msg);
    mok = std::make_unique<Mok>(path);
    mok->OPEN();
    mok->begin_batch();
    for (std::size_t i = 0; i < record_count(); ++i) {
      fill(*mok, i);
      mok->ADD();
    }
    if (!mok->end_batch(true)) throw std::runtime_error("batch");
  }
  ~File() {
    mok.reset();
    std::filesystem::remove_all(dir);
  }
};

Mok& file() {
  static File f;
  return *f.mok;
}

// One durable ADD per repetition: the median over the repetitions is the median of one ADD.
void BM_Add(benchmark::State& state) {
  Mok& m = file();
  static std::size_t i = 0;
  std::vector<std::uint32_t> added;
  for (auto _ : state) {
    fill(m, i++);
    m.ADD();
    added.push_back(m.POINTER());
  }
  // Keep the file at its size for the other benchmarks (the clock has stopped here).
  for (std::uint32_t pos : added) {
    m.GET(pos);
    m.DELETE();
  }
}
BENCHMARK(BM_Add)->Iterations(1)->Repetitions(101)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMicrosecond);

void BM_Put(benchmark::State& state) {
  Mok& m = file();
  m.GET(record_count() / 2);
  for (auto _ : state) {
    m.rec.NOTE[0] = m.rec.NOTE[0] == 'x' ? 'y' : 'x';
    m.PUT();
  }
}
BENCHMARK(BM_Put)->Iterations(1)->Repetitions(101)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMicrosecond);

// NEXT in the middle of a run of ~33,000 records of one class (the equal leading parts), and
// in product order; each read re-seeks from the last entry read.
template <Key K, bool Forward>
void BM_Step(benchmark::State& state) {
  Mok& m = file();
  m.CLEAR();
  pm::assign(pm::data::field(m.rec, Field::CLASS), "B");
  pm::assign(pm::data::field(m.rec, Field::PRODUCT), "PRODUCT 2");
  m.SET(K, K);
  for (auto _ : state) {
    Forward ? m.NEXT() : m.PREVIOUS();
    if (m.ERRORCODE() != 0) m.SET(K);
  }
}
BENCHMARK(BM_Step<Key::BY_CLASS, true>)->Name("BM_Next/BY_CLASS")->Repetitions(5);
BENCHMARK(BM_Step<Key::BY_CLASS, false>)->Name("BM_Previous/BY_CLASS")->Repetitions(5);
BENCHMARK(BM_Step<Key::BY_PRODUCT, true>)->Name("BM_Next/BY_PRODUCT")->Repetitions(5);

// What a browse does to show a record again: position on it exactly and read.
void BM_SetExactAndNext(benchmark::State& state) {
  Mok& m = file();
  m.GET(record_count() / 3);
  const pm::data::RECORD r = m.rec;
  const std::uint32_t pos = m.POINTER();
  for (auto _ : state) {
    m.rec = r;
    m.SET(Key::BY_CLASS, Key::BY_CLASS, pos);
    m.NEXT();
  }
}
BENCHMARK(BM_SetExactAndNext)->Repetitions(5);

void BM_Records(benchmark::State& state) {
  Mok& m = file();
  for (auto _ : state) benchmark::DoNotOptimize(m.RECORDS());
}
BENCHMARK(BM_Records)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
