// The benchmark program: every operation through the store and through the raw baseline, on a
// database file in /dev/shm and on one in the temporary directory, then the table.
//
// Own flags, before Google Benchmark's: --locations=shm,disk (either or both), --table (print
// the table on standard output, progress lines on standard error), --iterations=N (a fixed
// number of iterations per benchmark, for instruction counts under callgrind), --operations
// (print each operation's benchmark key, sides and label, one per line, and run nothing),
// --note (print the note on the raw column that goes under a table, and run nothing).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "table_reporter.hpp"

namespace {

using binkeeper::bench::Location;

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string DiskDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names = {"shm", "disk"};
  bool table = false;
  long iterations = 0;
  bool list_operations = false;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--locations=", 12) == 0) {
      names = Split(argv[i] + 12);
    } else if (std::strncmp(argv[i], "--iterations=", 13) == 0) {
      iterations = std::strtol(argv[i] + 13, nullptr, 10);
    } else if (std::strcmp(argv[i], "--note") == 0) {
      std::cout << binkeeper::bench::kRawNote << '\n';
      return 0;
    } else if (std::strcmp(argv[i], "--operations") == 0) {
      list_operations = true;
    } else if (std::strcmp(argv[i], "--table") == 0) {
      table = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (list_operations) {
    binkeeper::bench::AddReadOperations();
    binkeeper::bench::AddWriteOperations();
    // key, tab, the sides it has ("store,raw" or "raw"), tab, label
    for (const auto& op : binkeeper::bench::Operations()) {
      std::cout << op.key << '\t' << (op.store ? "store," : "") << (op.raw ? "raw" : "") << '\t'
                << op.label << '\n';
    }
    return 0;
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 2;

  try {
    std::vector<std::unique_ptr<Location>> locations;
    for (const std::string& name : names) {
      if (name != "shm" && name != "disk") {
        std::cerr << "unknown location " << name << " (want shm or disk)\n";
        return 2;
      }
      locations.push_back(
          std::make_unique<Location>(name, name == "shm" ? "/dev/shm" : DiskDirectory()));
    }
    binkeeper::bench::AddReadOperations();
    binkeeper::bench::AddWriteOperations();
    for (auto& location : locations) binkeeper::bench::VerifyBaseline(*location);

    for (auto& location : locations) {
      for (const auto& op : binkeeper::bench::Operations()) {
        for (const auto* side : {"store", "raw"}) {
          const auto& run = std::strcmp(side, "store") == 0 ? op.store : op.raw;
          if (!run) continue;
          Location* at = location.get();
          auto* bench =
              benchmark::RegisterBenchmark((at->name() + "/" + op.key + "/" + side).c_str(),
                                           [run, at](benchmark::State& state) { run(state, *at); });
          bench->UseRealTime();
          if (iterations > 0) bench->Iterations(iterations);
        }
      }
    }
    if (table) {
      binkeeper::bench::TableReporter reporter(names, std::cout);
      reporter.SetOutputStream(&std::cerr);
      reporter.SetErrorStream(&std::cerr);
      benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
      benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
