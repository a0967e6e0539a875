// The streamed scans open on the calling thread. A scan's function that writes through the same
// store would stall on the scan's own read lock for the whole busy timeout and then fail
// (outside a transaction), or read back the rows it inserts and never end (inside one); such a
// write fails at once instead, and so does the scan.
#pragma once

#include <string_view>

#include "lib/base/error.hpp"
#include "lib/sql/driver.hpp"
#include "store/core/config.hpp"

namespace binkeeper::store {

/// The error of a write made through a store while a streamed scan of it is open on the thread.
inline constexpr std::string_view kWriteInStreamedScan =
    "store: cannot write inside a streamed scan of the same store (ScanEach holds its rows open: "
    "read them with Scan first, then write)";

namespace internal {

/// Marks a streamed scan through `driver` as open on this thread for the object's lifetime.
class OpenStreamedScan {
 public:
  explicit OpenStreamedScan(const sql::Driver& driver);
  ~OpenStreamedScan();
  OpenStreamedScan(const OpenStreamedScan&) = delete;
  OpenStreamedScan& operator=(const OpenStreamedScan&) = delete;

  /// The error of the first write refused while this scan was open, or none: the scan fails
  /// with it even when its function dropped the write's error.
  const Error& refused() const { return refused_; }

 private:
  friend Result<sql::Driver*> writeDriverOf(const store::config& cfg);

  const sql::Driver* store_;  // the driver under any debug and transaction drivers
  OpenStreamedScan* outer_;   // the scan open on this thread when this one began, or null
  Error refused_;
};

/// `cfg`'s driver for a write: driverOf's result, or kWriteInStreamedScan when a streamed scan of
/// the same store (the same driver under any debug and transaction drivers) is open on this
/// thread. Costs one check of a thread-local pointer when no streamed scan is open.
Result<sql::Driver*> writeDriverOf(const store::config& cfg);

}  // namespace internal
}  // namespace binkeeper::store
