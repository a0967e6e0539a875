/*
 * Renders one field condition or one ordering into the statement it is applied to. The selector
 * first resolves the column name, then `op` picks the predicate that is handed to `Where`; the
 * result is the changed selector, nothing is returned. Comparisons read `value`, membership tests
 * read `values`, and the null tests read neither. Text matches fetch their operand through a
 * helper that never fails.
 */
#include "store/core/where.hpp"

#include <variant>

namespace binkeeper::store {

namespace {

// The text a text condition compares; the generated constructors bind only texts to them.
const std::string& TextOf(const sql::Value& value) {
  // Static, because the function returns a reference: the fallback for a value holding no text
  // must outlive the call.
  static const std::string kNone;
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr ? *text : kNone;
}

}  // namespace

void FieldCondition::operator()(sql::Selector& s) const {
  std::string c = s.C(column);
  switch (op) {
    case FieldOp::kEQ:
      s.Where(sql::EQ(c, value));
      return;
    case FieldOp::kNEQ:
      s.Where(sql::NEQ(c, value));
      return;
    case FieldOp::kGT:
      s.Where(sql::GT(c, value));
      return;
    case FieldOp::kGTE:
      s.Where(sql::GTE(c, value));
      return;
    case FieldOp::kLT:
      s.Where(sql::LT(c, value));
      return;
    case FieldOp::kLTE:
      s.Where(sql::LTE(c, value));
      return;
    case FieldOp::kIn:
      // `FieldAmong` fills `values` and leaves `value` empty, so the list is the operand here.
      s.Where(sql::In(c, values));
      return;
    case FieldOp::kNotIn:
      s.Where(sql::NotIn(c, values));
      return;
    case FieldOp::kIsNil:
      s.Where(sql::IsNull(c));
      return;
    case FieldOp::kNotNil:
      s.Where(sql::NotNull(c));
      return;
    case FieldOp::kContains:
      s.Where(sql::Contains(c, TextOf(value)));
      return;
    case FieldOp::kHasPrefix:
      s.Where(sql::HasPrefix(c, TextOf(value)));
      return;
    case FieldOp::kHasSuffix:
      s.Where(sql::HasSuffix(c, TextOf(value)));
      return;
    case FieldOp::kEqualFold:
      s.Where(sql::EqualFold(c, TextOf(value)));
      return;
    case FieldOp::kContainsFold:
      s.Where(sql::ContainsFold(c, TextOf(value)));
      return;
  }
}

void FieldOrder::operator()(sql::Selector& s) const {
  std::string c = s.C(column);
  s.OrderBy(direction == OrderDirection::kDesc ? sql::Desc(c) : sql::Asc(c));
}

}  // namespace binkeeper::store
