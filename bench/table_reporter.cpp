/*
 * Collects one figure or one error per benchmark while the runs come in, and lays them out as a
 * table once all are done. ReportRuns files each result under the run's function name, and
 * Finalize looks the same names up again by joining location, operation key and "store" or "raw".
 * The two must therefore agree on that spelling, since a name that isn't found counts as not run.
 * Rows follow the order of the locations and of Operations(), not the order in which results
 * arrived.
 */
#include "table_reporter.hpp"

#include <fmt/format.h>

#include "harness.hpp"

namespace binkeeper::bench {

TableReporter::TableReporter(std::vector<std::string> locations, std::ostream& table)
    : locations_(std::move(locations)), table_(table) {}

void TableReporter::ReportRuns(const std::vector<Run>& reports) {
  ConsoleReporter::ReportRuns(reports);
  for (const Run& run : reports) {
    const std::string& name = run.run_name.function_name;
    const bool repeated = run.repetitions > 1;
    if (run.error_occurred) {
      figures_[name].error = run.error_message;
      continue;
    }
    // With repetitions the single iterations and the other aggregates, such as the mean, are
    // passed over, so the median is the one figure stored.
    const bool wanted = repeated
                            ? run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"
                            : run.run_type == Run::RT_Iteration;
    if (!wanted) continue;
    // Every benchmark keeps the default unit, nanoseconds.
    figures_[name].ns = run.GetAdjustedRealTime();
  }
}

void TableReporter::Finalize() {
  ConsoleReporter::Finalize();
  // Gives the text of a cell and sets `out` only when there is a time to calculate with. An error
  // wins over a time stored under the same name. The pointers stay good because nothing is added
  // to the map here.
  auto cell = [this](const std::string& name, const Figure** out) -> std::string {
    auto it = figures_.find(name);
    *out = nullptr;
    if (it == figures_.end()) return "";
    if (!it->second.error.empty()) return "failed";
    *out = &it->second;
    return FormatDuration(it->second.ns);
  };
  table_ << fmt::format("{:<52} {:>10} {:>10} {:>8}\n", "operation", "store", "raw", "ratio");
  for (const std::string& location : locations_) {
    const Figure* last_store = nullptr;  // a note's figure is compared with the row above
    for (const Operation& op : Operations()) {
      const Figure* store = nullptr;
      const Figure* raw = nullptr;
      const std::string store_cell = cell(location + "/" + op.key + "/store", &store);
      const std::string raw_cell = cell(location + "/" + op.key + "/raw", &raw);
      if (store_cell.empty() && raw_cell.empty()) continue;  // filtered out
      std::string ratio;
      // An operation without a store side is a note: with 3,000 ns kept from an earlier row and
      // 1,500 ns raw it shows (2.00). A failed store side leaves null here, so the note's ratio
      // stays blank.
      if (op.store) {
        last_store = store;
        if (store != nullptr && raw != nullptr) ratio = fmt::format("{:.2f}", store->ns / raw->ns);
      } else if (last_store != nullptr && raw != nullptr) {
        ratio = fmt::format("({:.2f})", last_store->ns / raw->ns);
      }
      table_ << fmt::format("{:<52} {:>10} {:>10} {:>8}\n", location + "  " + op.label, store_cell,
                            raw_cell, ratio);
    }
  }
  table_ << kRawNote << "\n";
  for (const auto& [name, figure] : figures_) {
    if (!figure.error.empty()) table_ << name << " failed: " << figure.error << "\n";
  }
  table_.flush();
}

std::string FormatDuration(double ns) {
  struct Unit {
    double scale;
    const char* name;
  };
  // Largest first, because the loop takes the first unit that fits; the last one takes whatever is
  // left, zero included.
  static constexpr Unit kUnits[] = {{1e9, "s"}, {1e6, "ms"}, {1e3, "µs"}, {1, "ns"}};
  for (const Unit& unit : kUnits) {
    if (ns >= unit.scale || unit.scale == 1) {
      const double v = ns / unit.scale;
      // 12,345,678 ns is 12.345678 in ms, which gets one decimal: "12.3 ms".
      const int decimals = v >= 100 ? 0 : v >= 10 ? 1 : 2;
      return fmt::format("{:.{}f} {}", v, decimals, unit.name);
    }
  }
  return "";
}

}  // namespace binkeeper::bench
