// Aggregate functions of projections and groupings: each adds one SQL aggregate expression to
// the statement under construction, over a column of the statement's table.
#pragma once

#include <functional>
#include <string>

#include "lib/sql/select.hpp"

namespace binkeeper::store {

/// Returns the text of one expression to select; may change the statement (a bad column name
/// is recorded there as a build error, and the statement then never runs).
using AggregateFunc = std::function<std::string(sql::Selector&)>;

/// COUNT(*): the number of rows (of each group).
AggregateFunc Count();
/// COUNT of the non-NULL values of `field`.
AggregateFunc Count(std::string field);
/// SUM of `field`.
AggregateFunc Sum(std::string field);
/// MIN of `field`.
AggregateFunc Min(std::string field);
/// MAX of `field`.
AggregateFunc Max(std::string field);
/// The mean (AVG) of `field`.
AggregateFunc Mean(std::string field);
/// `fn`'s expression under the name `alias` ("COUNT(*) AS `n`"), so that a scan into a record
/// finds it by that name.
AggregateFunc As(AggregateFunc fn, std::string alias);

}  // namespace binkeeper::store
