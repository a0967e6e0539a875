#include "store/logentry/where.hpp"

#include "lib/sql/select.hpp"
#include "store/logentry/logentry.hpp"

namespace binkeeper::store::logentry {

predicate::Logentry ID(int64_t id) {
  return [id](sql::Selector& s) { s.Where(sql::EQ(s.C(FieldID), sql::Value(id))); };
}

predicate::Logentry IDIn(std::vector<int64_t> ids) {
  return [ids = std::move(ids)](sql::Selector& s) { s.Where(sql::In(s.C(FieldID), ids)); };
}

}  // namespace binkeeper::store::logentry
