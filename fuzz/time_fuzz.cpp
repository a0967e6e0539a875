// The datetime text reader on any text: it either finds no layout or gives a time whose
// stored form reads back as the same time in the same zone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/sql/time_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto t = binkeeper::sql::ParseTimeText(text);
  if (!t) return 0;
  const std::string stored = binkeeper::sql::FormatTime(*t);
  const auto again = binkeeper::sql::ParseTimeText(stored);
  if (!again || !(*again == *t)) {
    std::fprintf(stderr, "\"%s\" is stored as \"%s\", which reads back differently\n",
                 std::string(text).c_str(), stored.c_str());
    std::abort();
  }
  return 0;
}
