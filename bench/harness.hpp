// The benchmark harness: database files in one place (a location), the store client and the
// raw connection opened on them, and the list of operations that run once through the store
// and once through the raw sqlite3 baseline, side by side.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "raw.hpp"
#include "store/client.hpp"

namespace binkeeper::bench {

/// The data source name the program uses for `path`.
std::string StoreDsn(const std::string& path);

/// One database file with the store's schema, and what the benchmarks reach it through.
struct Dataset {
  std::string path;
  std::unique_ptr<store::Client> client;  // the store, as the program opens it
  std::unique_ptr<RawDb> raw;             // the baseline's own connection
};

/// A directory of database files: "shm" under /dev/shm (the code, not the disk), "disk" in the
/// temporary directory. Files are made on first use and removed with the location.
class Location {
 public:
  Location(std::string name, const std::string& parent);
  ~Location();
  Location(const Location&) = delete;
  Location& operator=(const Location&) = delete;

  const std::string& name() const { return name_; }
  /// A file named `key` with the migrated schema, made on first use by `fill` (given the raw
  /// connection); the store and the baseline each get a file of their own, filled alike.
  Dataset& Get(const std::string& key, bool for_store,
               const std::function<void(RawDb&)>& fill = nullptr);
  /// The file of `n` projects (ids 1..n).
  Dataset& Projects(int n, bool for_store);

 private:
  std::string name_;
  std::string dir_;
  std::map<std::string, Dataset> files_;
};

/// One row of the table: the same work through the store and through the raw baseline. A
/// note has no store side; its raw figure stands beside the row before it.
struct Operation {
  std::string key;    // part of the benchmark name: no spaces
  std::string label;  // the table's first column
  std::function<void(benchmark::State&, Location&)> store;
  std::function<void(benchmark::State&, Location&)> raw;
};

/// Appends an operation; the table keeps this order.
void AddOperation(Operation op);
/// The operations in order.
const std::vector<Operation>& Operations();

/// The label of the operation with benchmark key `key`, or the key itself.
std::string LabelOf(std::string_view key);

/// The ids that the single-row operations ask for in turn: spread over ids 1..n.
inline int64_t NthId(int64_t i, int n) {
  return 1 + (i * 7919) % n;
}

/// The read operations: All over 10,000 and 100,000 projects, Count, Exist, Get.
void AddReadOperations();

/// The writes: one log entry created per call, 1,000 through one bulk create, one project's
/// user updated, one project deleted.
void AddWriteOperations();

/// Throws when the store's statements (transactions included) are not those the baseline
/// runs, or when the baseline's time routines write or read other texts than the store's.
void VerifyBaseline(Location& at);

/// What the raw column is, for the note under each table.
inline constexpr const char* kRawNote =
    "raw: the limit, a careful program on the sqlite3 C API: statements prepared once and kept\n"
    "in plain variables, reset and bound per call (texts bound in place), columns read\n"
    "through sqlite3_column_value into a reused struct (All: one struct per row), times\n"
    "written and read with fixed-layout routines; same SQL texts and transactions as the store.\n"
    "Both sides' connections start with the file's pages in their cache.\n"
    "The note rows are other raw variants, compared with the store row above them.";

/// Stops the benchmark with `message` when `ok` is false; returns `ok`.
bool Check(benchmark::State& state, bool ok, const std::string& message);

}  // namespace binkeeper::bench
