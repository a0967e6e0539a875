#include "store/project/where.hpp"

#include "lib/sql/select.hpp"
#include "store/project/project.hpp"

namespace binkeeper::store::project {

predicate::Project ID(int64_t id) {
  return [id](sql::Selector& s) { s.Where(sql::EQ(s.C(FieldID), sql::Value(id))); };
}

predicate::Project IDIn(std::vector<int64_t> ids) {
  return [ids = std::move(ids)](sql::Selector& s) {
    std::vector<sql::Value> values(ids.begin(), ids.end());
    s.Where(sql::In(s.C(FieldID), std::move(values)));
  };
}

}  // namespace binkeeper::store::project
