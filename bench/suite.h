// What the benchmark programs share: per-iteration samples, the files in use, and the plain
// SQLite connection that the baselines run on.
//
// Every benchmark is named "operation/ours/N" or "operation/sqlite/N" (N records), and reports
// its headline figure as the counter "m": a median in microseconds for the timings, records
// per second for the scans and the import, kilobytes for memory, bytes for terminal output.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/mok.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pm::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// One sample per iteration; the benchmark uses manual time, so only what is sampled counts.
class Samples {
 public:
  // One iteration of `seconds` that did `calls` calls of what is measured.
  void add(benchmark::State& state, double seconds, int calls = 1) {
    state.SetIterationTime(seconds);
    s_.push_back(seconds / calls);
  }
  double median() const;
  double quantile(double q) const;
  // Sets "m" to the median in microseconds, and "p90" to the 90th percentile.
  void report(benchmark::State& state) const;

 private:
  std::vector<double> s_;
};

// What ours and the baseline measured, round by round. It reports "ours" and "sqlite" (the
// medians of every run of each side, in microseconds unless `scale` says otherwise) and "r",
// the median of the rounds' own ratios (ours / baseline), so that a slow spell of the machine
// weighs on both sides of the rounds it falls in rather than on one column.
class Pairs {
 public:
  void add(const std::vector<double>& ours, const std::vector<double>& base);
  void add(double ours, double base) { add(std::vector<double>{ours}, std::vector<double>{base}); }
  void report(benchmark::State& state, double scale = 1e6) const;
  // As throughput: `count` things per second of a run's median time (higher is better; "r"
  // is then ours / baseline of the rates), and "s", our median in seconds.
  void report_rate(benchmark::State& state, double count) const;

 private:
  std::vector<double> ours_, base_, ratios_;
};

// One side's turn in a round: the seconds of each run it timed (for a run of several calls,
// per call). Whatever it prepares or tidies is off the clock.
using Turn = std::function<std::vector<double>()>;

// Ours and the baseline alternating run by run, in this one process: every iteration of
// `state` is one round, a turn of each; the side that goes first changes from round to round,
// so neither always finds the machine as the other left it. The iteration's time is both turns.
// Every row with a baseline is measured this way, named "operation/paired/N".
Pairs alternate(benchmark::State& state, const Turn& ours, const Turn& base);

// Only one connection may hold a record file (the lock is exclusive): asking for one kind
// closes the other.
class Files {
 public:
  static Files& get();
  data::Mok& ours(std::size_t n);
  sqlite3* raw(std::size_t n);
  // A statement on the raw connection, prepared once per connection.
  sqlite3_stmt* stmt(const std::string& sql);
  void release();

 private:
  std::unique_ptr<data::Mok> mok_;
  sqlite3* db_ = nullptr;
  std::size_t n_ = 0;
  std::map<std::string, sqlite3_stmt*> stmts_;
};

// Runs `sql` on the raw connection; throws std::runtime_error on failure.
void exec(sqlite3* db, const std::string& sql);

// The sizes this run covers.
const std::vector<std::size_t>& sizes();
// The minimum time for a benchmark that sets its own: `normal`, or very short in a smoke run.
double min_time(double normal);
// Iterations of a benchmark that sets its own: `normal`, or one in a smoke run.
int rounds(int normal);
// Runs in one side's turn: `normal`, or a few in a smoke run.
std::size_t per_turn(std::size_t normal);

// Registration helpers; each file of the suite registers its own benchmarks.
using Body = std::function<void(benchmark::State&, std::size_t n)>;
benchmark::internal::Benchmark* add(const std::string& op, const std::string& impl, std::size_t n,
                                    Body body);
void register_data();
void register_browse();
void register_labels();
void register_processes();
// The selection of a report ("RPT_ALL", "RPT_CLASS", "RPT_PRODUCT"): class "A"; the product of
// the file's first record.
std::string label_selection(std::size_t n, const std::string& op);

// The whole-process figures at a million records (promaven_bench --whole).
void register_whole();
void register_whole_startup();  // bench/process_bench.cpp: it needs a terminal

// Children started by the suite (the same program with a flag); each returns the exit status.
int rss_child(const std::string& path);
int pty_child(const std::string& path);
int pty_raw_child(const std::string& path);

// The table of figures, from every run reported.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only: the output is usually kept in a file.
  explicit TableReporter(bool colour) : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;
  // Benchmarks that failed (their error is in the output).
  int errors() const { return errors_; }

 private:
  int errors_ = 0;
  // [operation][records][impl] = headline figure
  std::map<std::string, std::map<std::size_t, std::map<std::string, double>>> m_;
};

}  // namespace pm::bench
