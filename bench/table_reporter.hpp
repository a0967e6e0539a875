// Shows the usual progress lines on standard error and, at the end, one table on standard
// output: operation, store time, raw time and their ratio, per location.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace binkeeper::bench {

class TableReporter : public benchmark::ConsoleReporter {
 public:
  /// `locations` in the order their rows appear; the table goes to `table`.
  TableReporter(std::vector<std::string> locations, std::ostream& table);

  void ReportRuns(const std::vector<Run>& reports) override;
  void Finalize() override;

 private:
  struct Figure {
    double ns = 0;  // real time per iteration: the median when repeated
    std::string error;
  };
  std::vector<std::string> locations_;
  std::ostream& table_;
  std::map<std::string, Figure> figures_;  // by benchmark name "location/key/side"
};

/// "12.3 ms", "456 µs", "789 ns": three significant digits.
std::string FormatDuration(double ns);

}  // namespace binkeeper::bench
