// Record files for the benchmarks: made once per size through the import's batch path and
// kept on disk between runs.
//
// The shape is that of a large directory: about 25 products per vendor (the vendor's contact
// data repeated in each of its records), some 3,000 classes and 3,000 product lines, one class
// ("A") held by a third of all records, so that BY_CLASS has one run of hundreds of thousands
// of equal leading values; one record in ten has notes. Records are added in no key order, as
// an import of a merged list would add them. The same n always gives the same records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/record.h"

namespace pm::bench {

// Bump when the records made for a given n change, or the record file's layout: cached files
// of another version are not used. (3, 4: the layout with the find index; 5: with the
// history.)
inline constexpr int kGeneratorVersion = 5;

// Record i (0-based) of a file of n records; with `vendor_each`, record i is the one record of
// vendor i (a label a record) instead of one of about 25 of a vendor.
void make_record(std::size_t i, std::size_t n, data::RECORD* rec, data::Memo* memo,
                 bool vendor_each = false);

// Where cached files live: $PROMAVEN_BENCH_DATA, else the directory the build chose.
std::string data_dir();

// The path of a record file of n records (made with `vendor_each` as make_record takes it),
// made first when it is not cached. Throws std::runtime_error when it cannot be made.
std::string record_file(std::size_t n, bool vendor_each = false);

// A CSV file of n records (the same records), header included, as `promaven import` takes it.
std::string csv_file(std::size_t n);

// Runs `argv` (no shell) in `cwd` (empty: this directory), its output thrown away, and waits;
// its exit status, -1 when it could not be started.
int run_program(const char* const argv[], const std::string& cwd = {});

}  // namespace pm::bench
