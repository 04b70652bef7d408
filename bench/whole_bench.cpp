// Whole processes at a million records, each beside the same work done by the sqlite3 shell (or
// one ordered scan of the same file) and alternating with it run by run: import of the same CSV
// file into the same layout, export, check, and the label runs. The start-up with one key
// dropped is in bench/process_bench.cpp (it needs a terminal).
//
// Run apart from the rest of the suite: promaven_bench --whole [--sizes=...].
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/gen.h"
#include "bench/suite.h"
#include "data/record.h"

namespace pm::bench {
namespace {

namespace fs = std::filesystem;
using data::Field;

// A fresh directory under the data directory.
fs::path work_dir(const std::string& name) {
  const fs::path dir = fs::path(data_dir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

double timed(const char* const argv[], const std::string& cwd, const char* what) {
  const auto t = Clock::now();
  const int status = run_program(argv, cwd);
  const double s = seconds_since(t);
  if (status != 0)
    throw std::runtime_error(std::string(what) + " exited with " + std::to_string(status));
  return s;
}

// The record as the layout stores it, from the CSV columns c0.. (one per field, in order).
std::string record_expr() {
  std::string format, args;
  for (std::size_t f = 0; f < data::FIELD_COUNT; ++f) {
    const std::string w = std::to_string(data::FIELDS[f].width);
    format += "%-" + w + "." + w + "s";
    args += ", c" + std::to_string(f);
  }
  return "printf('" + format + "'" + args + ")";
}

// A key column: its fields from the record, a..z upper-cased (SQLite's upper() folds ASCII
// only), then the position (as eight hexadecimal digits: the shell has no way to write the
// four big-endian bytes ours uses).
std::string key_expr(data::Key k) {
  const data::KeyInfo& key = data::info(k);
  std::string e = "CAST(upper(";
  for (std::size_t i = 0; i < key.part_count; ++i) {
    const data::FieldInfo& f = data::info(key.parts[i]);
    if (i) e += " || ";
    e += "substr(r, " + std::to_string(f.offset + 1) + ", " + std::to_string(f.width) + ")";
  }
  return e + ") || printf('%08X', rowid) AS BLOB)";
}

constexpr const char* kIndexes[] = {
    "mok_by_product ON mok(k_product)", "mok_by_class ON mok(k_class)",
    "mok_by_line_key ON mok(k_line)", "mok_by_vendor ON mok(k_vendor)", "mok_by_zip ON mok(k_zip)"};

// The shell's import of the CSV file into an empty file of the same layout: the rows into a
// temporary table, the records, keys and find index made from them with the indexes set
// aside, the indexes made again, the counters, one durable commit.
std::string import_script(const std::string& csv) {
  std::string s =
      "PRAGMA locking_mode=EXCLUSIVE;\nPRAGMA synchronous=FULL;\nCREATE TEMP TABLE csv(";
  for (std::size_t c = 0; c <= data::FIELD_COUNT; ++c)
    s += (c ? ", c" : "c") + std::to_string(c) + " TEXT";
  s += ");\n.import --csv --skip 1 --schema temp '" + csv + "' csv\nBEGIN;\n";
  for (const char* index : kIndexes)
    s += "DROP INDEX " + std::string(index, std::string_view(index).find(' ')) + ";\n";
  s += "INSERT INTO mok(pos, rec, memo, k_product, k_class, k_line, k_vendor, k_zip)\n  SELECT "
       "rowid, "
       "CAST(r AS BLOB), CAST(memo AS BLOB)";
  for (data::Key k : {data::Key::BY_PRODUCT, data::Key::BY_CLASS, data::Key::BY_LINE_KEY,
                      data::Key::BY_VENDOR, data::Key::BY_ZIP})
    s += ",\n    " + key_expr(k);
  s += "\n  FROM (SELECT rowid, " + record_expr() + " AS r, c" + std::to_string(data::FIELD_COUNT) +
       " AS memo FROM temp.csv);\n";
  s += "INSERT INTO mok_find(rowid, body) SELECT pos, CAST(rec AS TEXT) || CAST(memo AS TEXT) FROM "
       "mok;\n";
  for (const char* index : kIndexes) s += "CREATE INDEX " + std::string(index) + ";\n";
  s += "UPDATE meta SET records = (SELECT count(*) FROM mok), last_pos = (SELECT max(pos) FROM "
       "mok);\n"
       "COMMIT;\n";
  return s;
}

void import(benchmark::State& st, std::size_t n) {
  const std::string csv = csv_file(n);
  Files::get().release();
  const fs::path script = fs::path(data_dir()) / "whole-import.sql";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    if (!f) throw std::runtime_error(script.string());
    const std::string text = import_script(csv);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // Each side into an empty file of its own, made off the clock.
  auto side = [&](const char* name, const char* const argv[], const char* what) {
    const fs::path dir = work_dir(name);
    std::string message;
    if (!data::Mok::create((dir / "MOK.DAT").string(), &message)) throw std::runtime_error(message);
    return std::vector<double>{timed(argv, dir.string(), what)};
  };
  const std::string read = ".read '" + script.string() + "'";
  const char* ours[] = {PROMAVEN_BINARY, "import", csv.c_str(), nullptr};
  const char* shell[] = {"sqlite3", "-batch", "MOK.DAT", read.c_str(), nullptr};
  const Pairs p = alternate(
      st, [&] { return side("whole-import-ours", ours, "import"); },
      [&] { return side("whole-import-sqlite", shell, "sqlite3 .import"); });
  fs::remove_all(fs::path(data_dir()) / "whole-import-ours");
  fs::remove_all(fs::path(data_dir()) / "whole-import-sqlite");
  p.report(st, 1.0);
}

// Every record as CSV, in product order, beside the shell writing the same fields of every
// record (blank-trimmed) and its notes in the same order.
void export_all(benchmark::State& st, std::size_t n) {
  const std::string file = record_file(n), dir = fs::path(file).parent_path().string();
  Files::get().release();
  const std::string out = data_dir() + "/whole-export.csv";
  std::string select = "SELECT ";
  for (std::size_t f = 0; f < data::FIELD_COUNT; ++f)
    select += "rtrim(substr(CAST(rec AS TEXT), " + std::to_string(data::FIELDS[f].offset + 1) +
              ", " + std::to_string(data::FIELDS[f].width) + ")), ";
  select += "CAST(memo AS TEXT) FROM mok ORDER BY k_product";
  const std::string once = ".once '" + out + "'";
  const char* ours[] = {PROMAVEN_BINARY, "export", out.c_str(), nullptr};
  const char* shell[] = {"sqlite3",    "-batch",       "-csv", file.c_str(),
                         once.c_str(), select.c_str(), nullptr};
  const Pairs p = alternate(
      st, [&] { return std::vector<double>{timed(ours, dir, "export")}; },
      [&] { return std::vector<double>{timed(shell, dir, "sqlite3 export")}; });
  fs::remove(out);
  p.report(st, 1.0);
}

// `promaven check` beside SQLite's integrity check and one ordered pass over each key index.
void check(benchmark::State& st, std::size_t n) {
  const std::string file = record_file(n), dir = fs::path(file).parent_path().string();
  Files::get().release();
  std::string passes;
  for (const char* column : {"k_product", "k_class", "k_line", "k_vendor", "k_zip"})
    passes += std::string("SELECT max(length(") + column + ")) FROM mok INDEXED BY mok_by_" +
              (std::string(column) == "k_line" ? "line_key" : std::string(column + 2)) + ";";
  const char* ours[] = {PROMAVEN_BINARY, "check", nullptr};
  const char* shell[] = {"sqlite3",      "-batch", file.c_str(), "PRAGMA integrity_check;",
                         passes.c_str(), nullptr};
  alternate(
      st, [&] { return std::vector<double>{timed(ours, dir, "check")}; },
      [&] { return std::vector<double>{timed(shell, dir, "sqlite3 integrity_check")}; })
      .report(st, 1.0);
}

// `promaven labels` into a file beside the raw program of the same run (bench/raw_labels.c: one
// ordered scan writing the same bytes), each a whole process.
void labels(benchmark::State& st, std::size_t n, const std::string& op) {
  const std::string file = record_file(n), dir = fs::path(file).parent_path().string();
  const std::string selection = label_selection(n, op);
  const std::string out = data_dir() + "/whole-labels-ours.prn",
                    scan_out = data_dir() + "/whole-labels-scan.prn";
  const char* what = op == "RPT_ALL" ? "all" : op == "RPT_CLASS" ? "class" : "product";
  std::vector<const char*> argv = {PROMAVEN_BINARY, "labels", what};
  std::vector<const char*> raw = {RAW_LABELS_BINARY, file.c_str(), what};
  if (op != "RPT_ALL") {
    argv.push_back(selection.c_str());
    raw.push_back(selection.c_str());
  }
  argv.insert(argv.end(), {"-o", out.c_str(), nullptr});
  raw.insert(raw.end(), {scan_out.c_str(), nullptr});
  Files::get().release();
  const Pairs p = alternate(
      st,
      [&] {
        fs::remove(out);
        return std::vector<double>{timed(argv.data(), dir, "labels")};
      },
      [&] {
        fs::remove(scan_out);
        return std::vector<double>{timed(raw.data(), dir, "raw_labels")};
      });
  Files::get().release();
  fs::remove(out);
  fs::remove(scan_out);
  p.report(st, 1.0);
}

// `promaven labels all` as PDF on 5160 sheets beside a minimal cairo program drawing the same
// labels (their raw stream, made once off the clock) on the same sheets. The suite's files
// give a label to every 25 records; with `vendor_each` a file whose every record is a vendor
// of its own gives one to each, so that the row measures the drawing more than the scan.
void label_sheets(benchmark::State& st, std::size_t n, bool vendor_each) {
  const std::string file = record_file(n, vendor_each), dir = fs::path(file).parent_path().string();
  Files::get().release();
  const std::string raw = data_dir() + "/whole-sheets-" + std::to_string(n) +
                          (vendor_each ? "-vendors" : "") + ".prn",
                    out = data_dir() + "/whole-sheets-ours.pdf",
                    base_out = data_dir() + "/whole-sheets-raw.pdf";
  if (!fs::exists(raw)) {
    const char* stream[] = {PROMAVEN_BINARY, "labels", "all", "--raw", "-o", raw.c_str(), nullptr};
    timed(stream, dir, "labels --raw");
  }
  const char* ours[] = {PROMAVEN_BINARY, "labels", "all",       "--labels",
                        "5160",          "-o",     out.c_str(), nullptr};
  const char* base[] = {RAW_SHEETS_BINARY, raw.c_str(), base_out.c_str(), nullptr};
  alternate(
      st, [&] { return std::vector<double>{timed(ours, dir, "labels --labels 5160")}; },
      [&] { return std::vector<double>{timed(base, dir, "raw_sheets")}; })
      .report(st, 1.0);
  fs::remove(out);
  fs::remove(base_out);
}

// `promaven find TEXT` into /dev/null. A common text ("CAP": about one record in fifteen)
// beside grep writing the lines that hold it in the same records exported as CSV (made once,
// off the clock) into a file; a rare
// one (the federal ID of the record in the middle: its vendor's products) beside the sqlite3
// shell reading the records the find index gives for it, in product order.
void find_text(benchmark::State& st, std::size_t n, bool common) {
  const std::string file = record_file(n), dir = fs::path(file).parent_path().string();
  std::string text = "CAP";
  if (!common) {
    data::Mok& m = Files::get().ours(n);
    m.GET(static_cast<std::uint32_t>(n / 2));
    text = data::field_text(m.rec, Field::FEDID);
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  Files::get().release();
  const std::string csv = data_dir() + "/whole-find-" + std::to_string(n) + ".csv";
  if (common && !fs::exists(csv)) {
    const char* exporting[] = {PROMAVEN_BINARY, "export", csv.c_str(), nullptr};
    timed(exporting, dir, "export");
  }
  std::string match;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i)
    match += (i ? " \"" : "\"") + text.substr(i, 3) + "\"";
  const std::string select =
      "SELECT m.rec, m.memo FROM mok_find f JOIN mok m ON m.pos = f.rowid WHERE f.mok_find "
      "MATCH '" +
      match + "' ORDER BY m.k_product;";
  const char* ours[] = {PROMAVEN_BINARY, "find", text.c_str(), nullptr};
  // Into a file: grep writing to /dev/null stops at the first match.
  const std::string grep_out = data_dir() + "/whole-find-grep.txt";
  const char* grep[] = {"sh",         "-c",        "exec grep -i -F -- \"$0\" \"$1\" >\"$2\"",
                        text.c_str(), csv.c_str(), grep_out.c_str(),
                        nullptr};
  const char* shell[] = {"sqlite3", "-batch", file.c_str(), select.c_str(), nullptr};
  const char* const* base = common ? grep : shell;
  alternate(
      st, [&] { return std::vector<double>{timed(ours, dir, "find")}; },
      [&] { return std::vector<double>{timed(base, dir, common ? "grep" : "sqlite3")}; })
      .report(st, 1.0);
  fs::remove(grep_out);
}

}  // namespace

void register_whole() {
  for (std::size_t n : sizes()) {
    add("whole:import", "paired", n, import)->Iterations(rounds(3));
    add("whole:export", "paired", n, export_all)->Iterations(rounds(3));
    add("whole:check", "paired", n, check)->Iterations(rounds(3));
    add("whole:labels, all vendors", "paired", n, [](benchmark::State& st, std::size_t m) {
      labels(st, m, "RPT_ALL");
    })->Iterations(rounds(3));
    add("whole:labels, class A", "paired", n, [](benchmark::State& st, std::size_t m) {
      labels(st, m, "RPT_CLASS");
    })->Iterations(rounds(7));
    add("whole:labels, one product", "paired", n, [](benchmark::State& st, std::size_t m) {
      labels(st, m, "RPT_PRODUCT");
    })->Iterations(rounds(15));
    add("whole:label sheets, all vendors", "paired", n, [](benchmark::State& st, std::size_t m) {
      label_sheets(st, m, false);
    })->Iterations(rounds(5));
    add("whole:label sheets, a vendor a record", "paired", n,
        [](benchmark::State& st, std::size_t m) { label_sheets(st, m, true); })
        ->Iterations(rounds(5));
    add("whole:find common", "paired", n, [](benchmark::State& st, std::size_t m) {
      find_text(st, m, true);
    })->Iterations(rounds(7));
    add("whole:find rare", "paired", n, [](benchmark::State& st, std::size_t m) {
      find_text(st, m, false);
    })->Iterations(rounds(15));
  }
  register_whole_startup();
}

}  // namespace pm::bench
