/*
 * Supplies the configuration's non-template parts: slot numbering for the per-entity registries,
 * the default log line and the driver option.
 */
#include "store/core/config.hpp"

#include <atomic>
#include <ctime>
#include <iostream>

#include <fmt/format.h>

namespace binkeeper::store {

size_t internal::NextEntitySlot() {
  // The atomic post-increment gives concurrent callers distinct slots, starting at 0.
  static std::atomic<size_t> next{0};
  return next++;
}

void DefaultLog(std::string_view line) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 prints 2024/01.
  std::cerr << fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", tm.tm_year + 1900,
                           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, line);
}

Error internal::NoDriverError() {
  return NewError(
      "store: the client has no driver (open the store with Open or give the Driver option)");
}

Option Driver(std::shared_ptr<sql::Driver> driver) {
  return [driver = std::move(driver)](config& c) { c.driver = driver; };
}

}  // namespace binkeeper::store
