// The whole public API of the store: the client and its transactions, the entities' records,
// change sets, builders, queries and predicates, the hooks and interceptors, the errors, the
// aggregate functions, the ordering directions and the migration.
#pragma once

#include "store/client.hpp"
#include "store/core/aggregate.hpp"
#include "store/core/errors.hpp"
#include "store/core/hook.hpp"
#include "store/core/intercept.hpp"
#include "store/core/migrate.hpp"
#include "store/core/mutation.hpp"
#include "store/logentry/builders.hpp"
#include "store/logentry/client.hpp"
#include "store/logentry/mutation.hpp"
#include "store/logentry/query.hpp"
#include "store/logentry/record.hpp"
#include "store/logentry/where.hpp"
#include "store/order.hpp"
#include "store/project/builders.hpp"
#include "store/project/client.hpp"
#include "store/project/mutation.hpp"
#include "store/project/query.hpp"
#include "store/project/record.hpp"
#include "store/project/where.hpp"
