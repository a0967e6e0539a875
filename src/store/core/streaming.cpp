#include "store/core/streaming.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "lib/sql/debug.hpp"
#include "store/core/tx.hpp"

namespace binkeeper::store::internal {
namespace {

// Per thread: a scan on one thread never refuses another thread's write, which only waits for
// the read lock as any other connection's would.
thread_local std::vector<OpenStreamedScan*> open_scans;

// The store a driver reaches: a debug driver's and a transaction's statements go to the
// driver under them, whose file holds the scan's lock.
const sql::Driver* StoreOf(const sql::Driver* d) {
  while (true) {
    if (const auto* debug = dynamic_cast<const sql::DebugDriver*>(d)) {
      d = debug->Wrapped().get();
    } else if (const auto* tx = dynamic_cast<const txDriver*>(d)) {
      d = tx->drv().get();
    } else {
      return d;
    }
  }
}

}  // namespace

OpenStreamedScan::OpenStreamedScan(const sql::Driver& driver) : store_(StoreOf(&driver)) {
  open_scans.push_back(this);
}

OpenStreamedScan::~OpenStreamedScan() {
  // Scans end innermost first, but an exception may unwind them in any order.
  auto it = std::find(open_scans.rbegin(), open_scans.rend(), this);
  if (it != open_scans.rend()) open_scans.erase(std::next(it).base());
}

Result<sql::Driver*> writeDriverOf(const store::config& cfg) {
  BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(cfg));
  if (open_scans.empty()) return driver;
  const sql::Driver* store = StoreOf(driver);
  Error refused;
  for (OpenStreamedScan* scan : open_scans) {
    if (scan->store_ != store) continue;
    if (!refused) refused = NewError(std::string(kWriteInStreamedScan));
    if (!scan->refused_) scan->refused_ = refused;
  }
  if (refused) return std::unexpected(refused);
  return driver;
}

}  // namespace binkeeper::store::internal
