#include "store/core/streaming.hpp"

#include <string>

#include "lib/sql/debug.hpp"
#include "store/core/tx.hpp"

namespace binkeeper::store::internal {
namespace {

// The innermost streamed scan open on this thread; each links to the one around it. Per
// thread: a scan on one thread never refuses another thread's write, which only waits for the
// read lock as any other connection's would. Scans are objects on the stack, so they end in
// the reverse order of their beginnings, an exception's unwinding included.
thread_local OpenStreamedScan* innermost = nullptr;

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

OpenStreamedScan::OpenStreamedScan(const sql::Driver& driver)
    : store_(StoreOf(&driver)), outer_(innermost) {
  innermost = this;
}

OpenStreamedScan::~OpenStreamedScan() {
  innermost = outer_;
}

Result<sql::Driver*> writeDriverOf(const store::config& cfg) {
  BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(cfg));
  if (innermost == nullptr) return driver;
  const sql::Driver* store = StoreOf(driver);
  Error refused;
  for (OpenStreamedScan* scan = innermost; scan != nullptr; scan = scan->outer_) {
    if (scan->store_ != store) continue;
    if (!refused) refused = NewError(std::string(kWriteInStreamedScan));
    if (!scan->refused_) scan->refused_ = refused;
  }
  if (refused) return std::unexpected(refused);
  return driver;
}

}  // namespace binkeeper::store::internal
