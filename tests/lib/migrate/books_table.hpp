// The child table of the migration tests' catalogues: books, each optionally referring to an
// author, with an index and a defaulted bool.
#pragma once

#include "lib/migrate/schema.hpp"

namespace binkeeper::testing {

inline migrate::Table BooksTable(const migrate::Table* authors) {
  return {.name = "books",
          .columns =
              {{.name = "id", .kind = migrate::Kind::kInt, .increment = true, .primary_key = true},
               {.name = "title"},
               {.name = "year", .kind = migrate::Kind::kInt, .nullable = true},
               {.name = "flag", .kind = migrate::Kind::kBool, .default_value = false},
               {.name = "author", .kind = migrate::Kind::kInt, .nullable = true}},
          .primary_key = {"id"},
          .foreign_keys = {{.symbol = "books_author",
                            .columns = {"author"},
                            .ref_table = authors,
                            .ref_columns = {"id"},
                            .on_delete = "SET NULL"}},
          .indexes = {{.name = "books_title", .columns = {"title"}}}};
}

}  // namespace binkeeper::testing
