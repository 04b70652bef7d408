// The performance suite: each operation of ours beside the same work done directly with SQLite
// on the same file, at 10,000, 100,000 and 1,000,000 records, and a table of medians and ratios
// at the end.
//
//   promaven_bench [--smoke] [--sizes=10000,1000000] [benchmark flags]
//   promaven_bench --database CONNINFO|@FILE [--smoke] [--sizes=N] [--imports R]
//
// With --database the server rows are run instead (bench/pg_bench.cpp: browse key presses, OPEN,
// labels, find, ADD and import on the server beside raw libpq and the SQLite file); this program
// hands over to promaven_pg_bench, at the largest size given (default 1,000,000).
//
// --smoke runs everything once at 10,000 records with a short minimum time (the test suite
// does this so the benchmarks keep working). Record files are cached under bench::data_dir().
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "bench/gen.h"
#include "bench/suite.h"

namespace pm::bench {
namespace {

std::vector<std::size_t> g_sizes = {10000, 100000, 1000000};
bool g_smoke = false;

}  // namespace

double Samples::quantile(double q) const {
  if (s_.empty()) return 0;
  std::vector<double> v = s_;
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

double Samples::median() const {
  return quantile(0.5);
}

void Samples::report(benchmark::State& state) const {
  state.counters["m"] = median() * 1e6;
  state.counters["p90"] = quantile(0.9) * 1e6;
}

namespace {
double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}
}  // namespace

void Pairs::add(const std::vector<double>& ours, const std::vector<double>& base) {
  ours_.insert(ours_.end(), ours.begin(), ours.end());
  base_.insert(base_.end(), base.begin(), base.end());
  const double b = median_of(base);
  if (b > 0) ratios_.push_back(median_of(ours) / b);
}

void Pairs::report(benchmark::State& state, double scale) const {
  state.counters["ours"] = median_of(ours_) * scale;
  state.counters["sqlite"] = median_of(base_) * scale;
  state.counters["m"] = state.counters["ours"];
  state.counters["r"] = median_of(ratios_);
}

void Pairs::report_rate(benchmark::State& state, double count) const {
  const double ours = median_of(ours_), base = median_of(base_);
  state.counters["ours"] = ours > 0 ? count / ours : 0;
  state.counters["sqlite"] = base > 0 ? count / base : 0;
  state.counters["m"] = state.counters["ours"];
  state.counters["s"] = ours;
  std::vector<double> rates;
  for (double r : ratios_)
    if (r > 0) rates.push_back(1 / r);
  state.counters["r"] = median_of(rates);
}

Pairs alternate(benchmark::State& state, const Turn& ours, const Turn& base) {
  Pairs p;
  bool ours_first = true;
  for (auto _ : state) {
    const auto t = Clock::now();
    std::vector<double> a, b;
    if (ours_first) {
      a = ours();
      b = base();
    } else {
      b = base();
      a = ours();
    }
    p.add(a, b);
    state.SetIterationTime(seconds_since(t));
    ours_first = !ours_first;
  }
  return p;
}

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string message = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(sql + ": " + message);
  }
}

Files& Files::get() {
  static Files f;
  return f;
}

void Files::release() {
  mok_.reset();
  for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
  stmts_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  n_ = 0;
}

data::Mok& Files::ours(std::size_t n) {
  if (mok_ && n_ == n) return *mok_;
  release();
  mok_ = std::make_unique<data::Mok>(record_file(n));
  mok_->OPEN();
  if (mok_->ERRORCODE() != 0) throw std::runtime_error("OPEN: " + std::string(mok_->ERROR()));
  n_ = n;
  return *mok_;
}

sqlite3* Files::raw(std::size_t n) {
  if (db_ && n_ == n) return db_;
  release();
  if (sqlite3_open_v2(record_file(n).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
  // The settings a careful program would use for the same guarantees: the file its own, every
  // commit durable.
  exec(db_,
       "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL; PRAGMA secure_delete=FAST;"
       "BEGIN EXCLUSIVE; COMMIT;");
  n_ = n;
  return db_;
}

sqlite3_stmt* Files::stmt(const std::string& sql) {
  auto& s = stmts_[sql];
  if (!s && sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  return s;
}

const std::vector<std::size_t>& sizes() {
  return g_sizes;
}

double min_time(double normal) {
  return g_smoke ? 0.01 : normal;
}

int rounds(int normal) {
  return g_smoke ? 1 : normal;
}

std::size_t per_turn(std::size_t normal) {
  return g_smoke ? std::min<std::size_t>(normal, 3) : normal;
}

benchmark::internal::Benchmark* add(const std::string& op, const std::string& impl, std::size_t n,
                                    Body body) {
  return benchmark::RegisterBenchmark((op + "/" + impl + "/" + std::to_string(n)).c_str(),
                                      [body, n](benchmark::State& st) {
                                        try {
                                          body(st, n);
                                        } catch (const std::exception& e) {
                                          st.SkipWithError(e.what());
                                        }
                                      })
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

// ---- the table --------------------------------------------------------------------------------

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& r : runs) {
    if (r.error_occurred) ++errors_;
    if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
    const std::string& name = r.run_name.function_name;  // as registered
    const auto last = name.rfind('/'), mid = name.rfind('/', last - 1);
    if (last == std::string::npos || mid == std::string::npos) continue;
    const std::string op = name.substr(0, mid), impl = name.substr(mid + 1, last - mid - 1);
    const std::size_t n = std::stoul(name.substr(last + 1));
    if (impl == "paired") {
      // Both columns and the ratio from one run that alternated them.
      for (const char* side : {"ours", "sqlite", "r"})
        if (const auto c = r.counters.find(side); c != r.counters.end())
          m_[op][n][side] = c->second.value;
      continue;
    }
    const auto it = r.counters.find("m");
    if (it == r.counters.end()) continue;
    m_[op][n][impl] = it->second.value;
  }
  ConsoleReporter::ReportRuns(runs);
}

namespace {

struct Target {
  const char* unit;
  // How the ratio reads: ours / sqlite for times (lower is better), sqlite / ours... never:
  // throughput ratios are ours / sqlite too, and then higher is better.
  bool higher_is_better;
  double bound;      // on the ratio; 0: none
  double absolute;   // on our figure at the largest size; 0: none
  const char* text;  // the target as written in the table
};

Target target_of(const std::string& op) {
  if (op.starts_with("key:")) return {"µs", false, 2.0, 1000, "< 1 ms, ≤ 2×"};
  if (op == "OPEN") return {"µs", false, 0, 50000, "< 50 ms"};
  if (op == "RECORDS") return {"µs", false, 0, 0, "flat in N"};
  if (op == "BUILD") return {"µs", false, 1.2, 0, "≤ 1.2× five CREATE INDEX"};
  if (op == "BUILD one key") return {"µs", false, 1.5, 0, "≤ 1.5× its CREATE INDEX"};
  if (op.starts_with("find ")) return {"µs", false, 0, 50000, "< 50 ms"};
  if (op == "history --vendor") return {"µs", false, 0, 50000, "< 50 ms"};
  if (op == "RPT_ALL") return {"rec/s", true, 1.0, 0, "≥ 1.0×"};
  // Class "A" and one product: records of the file per second, against the scan of the group.
  if (op == "RPT_CLASS") return {"rec/s", true, 1 / 1.2, 0, "time ≤ 1.2×"};
  if (op == "RPT_PRODUCT") return {"rec/s", true, 0, 0, ""};
  if (op == "import") return {"rec/s", true, 0, 100000, "≥ 100,000/s"};
  if (op == "import .xlsx") return {"µs", false, 2.0, 0, "≤ 2× the same rows as CSV"};
  if (op == "peak RSS") return {"kB", false, 0, 0, "1M ≤ 2× 10k"};
  if (op.starts_with("tty:")) return {"bytes", false, 0, 0, "edge ≤ 10% of repaint"};
  if (op == "pty:held Down, 200 queued") return {"µs", false, 2.0, 0, "≤ 2× the reads alone"};
  if (op.starts_with("pty:")) return {"µs", false, 0, 0, ""};
  // Whole processes, seconds (ours / the baseline; lower is better).
  if (op == "whole:import") return {"s", false, 1.0, 0, "≤ 1.0×"};
  if (op == "whole:start-up, one key dropped")
    return {"s", false, 1.5, 0, "≤ 1.5× its CREATE INDEX"};
  if (op == "whole:labels, all vendors") return {"s", false, 1.0, 0, "≤ 1.0× the scan"};
  if (op == "whole:labels, class A") return {"s", false, 1.2, 0, "≤ 1.2× the scan"};
  if (op == "whole:labels, one product") return {"s", false, 1.5, 0, "≤ 1.5× the scan"};
  if (op == "whole:find rare") return {"s", false, 1.5, 0, "≤ 1.5× FTS5 in sqlite3"};
  if (op == "whole:start-up to the title") return {"s", false, 2.0, 0, "≤ 2× the raw frame"};
  if (op == "whole:check") return {"s", false, 1.0, 0, "≤ integrity check + key passes"};
  // A held key, whole process: milliseconds.
  if (op == "whole:held Down, 200 queued")
    return {"ms", false, 1.3, 0, "≤ 1.3× the reads, 1 frame"};
  if (op.starts_with("whole:held Down")) return {"ms", false, 0, 0, ""};
  if (op.starts_with("whole:")) return {"s", false, 0, 0, ""};
  return {"µs", false, 0, 0, ""};
}

std::string figure(double v) {
  char b[32];
  if (v >= 100000) {
    std::snprintf(b, sizeof b, "%.0f", v);
  } else if (v >= 100) {
    std::snprintf(b, sizeof b, "%.0f", v);
  } else if (v >= 1) {
    std::snprintf(b, sizeof b, "%.2f", v);
  } else {
    std::snprintf(b, sizeof b, "%.3f", v);
  }
  return b;
}

}  // namespace

void TableReporter::Finalize() {
  std::ostream& out = GetOutputStream();
  out << "\n| operation | records | ours | baseline | ratio | target | |\n"
      << "|---|---:|---:|---:|---:|---|---|\n";
  for (const auto& [op, by_size] : m_) {
    const Target t = target_of(op);
    // Targets are judged at the largest size the operation ran at.
    const std::size_t largest = by_size.rbegin()->first;
    for (const auto& [n, impls] : by_size) {
      const auto ours = impls.find("ours"), base = impls.find("sqlite");
      if (ours == impls.end()) continue;
      std::string ratio = "", verdict = "";
      bool ok = true, judged = false;
      const auto paired = impls.find("r");
      if (base != impls.end() && base->second > 0) {
        // The median of the rounds' own ratios where the sides alternated.
        const double r = paired != impls.end() ? paired->second : ours->second / base->second;
        ratio = figure(r) + "×";
        if (t.bound > 0) {
          judged = true;
          ok = t.higher_is_better ? r >= t.bound : r <= t.bound;
        }
      }
      if (t.absolute > 0 && n == largest) {
        judged = true;
        ok = ok && (t.higher_is_better ? ours->second >= t.absolute : ours->second <= t.absolute);
      }
      if (judged && (n == largest || !op.starts_with("key:"))) verdict = ok ? "met" : "MISSED";
      out << "| " << op << " | " << n << " | " << figure(ours->second) << " " << t.unit << " | "
          << (base != impls.end() ? figure(base->second) + " " + t.unit : "") << " | " << ratio
          << " | " << (n == largest ? t.text : "") << " | " << verdict << " |\n";
    }
  }
  // The figures whose targets compare two rows.
  auto value = [&](const std::string& op, std::size_t n, const char* impl) {
    auto a = m_.find(op);
    if (a == m_.end()) return 0.0;
    auto b = a->second.find(n);
    if (b == a->second.end()) return 0.0;
    auto c = b->second.find(impl);
    return c == b->second.end() ? 0.0 : c->second;
  };
  const std::size_t smallest = g_sizes.empty() ? 0 : g_sizes.front();
  const std::size_t largest = g_sizes.empty() ? 0 : g_sizes.back();
  if (const double small = value("peak RSS", smallest, "ours"); small > 0 && largest != smallest) {
    const double r = value("peak RSS", largest, "ours") / small;
    out << "\npeak RSS " << largest << " / " << smallest << ": " << figure(r)
        << "× (target ≤ 2×: " << (r <= 2 ? "met" : "MISSED") << ")\n";
  }
  if (const double small = value("RECORDS", smallest, "ours"); small > 0 && largest != smallest) {
    const double r = value("RECORDS", largest, "ours") / small;
    out << "RECORDS " << largest << " / " << smallest << ": " << figure(r) << "×\n";
  }
  for (std::size_t n : g_sizes) {
    const double repaint = value("tty:full repaint", n, "ours");
    if (repaint > 0) {
      const double r = value("tty:down at page edge", n, "ours") / repaint;
      out << "terminal bytes, Down at the page edge / full repaint (" << n
          << " records): " << figure(100 * r)
          << "% (target ≤ 10%: " << (r <= 0.1 ? "met" : "MISSED") << ")\n";
    }
  }
}

}  // namespace pm::bench

namespace {

// Hands over to the server benchmark when --database is given; returns only when it is not
// (or the program could not be started).
int hand_over_to_server_rows(int argc, char** argv) {
  std::vector<std::string> pass;
  std::string records = "1000000";
  bool database = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--sizes=")) {
      std::stringstream list(a.substr(8));
      std::size_t most = 0;
      for (std::string item; std::getline(list, item, ',');)
        most = std::max<std::size_t>(most, std::stoul(item));
      records = std::to_string(most);
      continue;
    }
    database = database || a == "--database" || a.starts_with("--database=");
    pass.push_back(a);
  }
  if (!database) return -1;
  pass.insert(pass.begin(), {PROMAVEN_PG_BENCH, "--records", records});
  std::vector<char*> args;
  for (std::string& a : pass) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv(PROMAVEN_PG_BENCH, args.data());
  std::perror("promaven_bench: cannot start " PROMAVEN_PG_BENCH);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pm::bench;
  if (const int handed = hand_over_to_server_rows(argc, argv); handed >= 0) return handed;
  std::vector<char*> args;
  bool whole = false, sized = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rss-child" && i + 1 < argc) return rss_child(argv[i + 1]);
    if (a == "--pty-child" && i + 1 < argc) return pty_child(argv[i + 1]);
    if (a == "--pty-raw-child" && i + 1 < argc) return pty_raw_child(argv[i + 1]);
    if (a == "--whole") {
      whole = true;
      continue;
    }
    if (a == "--smoke") {
      g_smoke = true;
      g_sizes = {10000};
      continue;
    }
    if (a.starts_with("--sizes=")) {
      g_sizes.clear();
      std::stringstream list(a.substr(8));
      for (std::string item; std::getline(list, item, ',');) g_sizes.push_back(std::stoul(item));
      std::sort(g_sizes.begin(), g_sizes.end());
      sized = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  static char short_time[] = "--benchmark_min_time=0.01";
  if (g_smoke) args.insert(args.begin() + 1, short_time);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  // The whole-process figures are taken at a million records unless told otherwise.
  if (whole && !sized && !g_smoke) g_sizes = {1000000};
  try {
    for (std::size_t size : g_sizes) record_file(size);  // made before any clock runs
  } catch (const std::exception& e) {
    std::fprintf(stderr, "promaven_bench: cannot make the record files: %s\n", e.what());
    return 1;
  }
  if (whole) {
    register_whole();
  } else {
    register_data();
    register_browse();
    register_labels();
    register_processes();
  }
  TableReporter reporter(::isatty(STDOUT_FILENO) == 1);
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  Files::get().release();
  benchmark::Shutdown();
  return ran > 0 && reporter.errors() == 0 ? 0 : 1;
}
