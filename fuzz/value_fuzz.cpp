// The value scanner on any driver value: each holder kind takes the value or refuses it with
// an error, and a record with the project's column bindings takes the holders of any columns,
// named as the store's or not, through the store's scanValues and assignValues. (The record
// is declared here: the rest of the store does not build with clang against g++ 12's library.)
// The input is a sequence of (column byte, holder-kind byte, value-kind byte, length byte,
// that many bytes of value).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/time.hpp"
#include "lib/sql/value.hpp"
#include "store/core/record.hpp"
#include "store/project/project.hpp"

namespace {

using binkeeper::Error;
using binkeeper::sql::Holder;
using binkeeper::sql::Value;

namespace field = binkeeper::store::project;
using binkeeper::store::Bind;
using binkeeper::store::BindID;
using binkeeper::store::ColumnBinding;

struct ProjectRow;
// What the record template asks of an entity's traits.
struct ProjectRowEntity {
  static constexpr std::string_view kType = "Project";
  static std::span<const ColumnBinding<ProjectRow>> Bindings();
};

// The project's members and column bindings.
struct ProjectRow : binkeeper::store::RecordBase<ProjectRow, ProjectRowEntity> {
  int64_t ID = 0;
  binkeeper::Time CreateTime;
  std::string User, Group, RootPath, ServiceName, BinaryPath;
  bool MoveToTarget = false;
  std::string BinaryTargetPath;

  static std::span<const ColumnBinding<ProjectRow>> Bindings() {
    static constexpr std::array<ColumnBinding<ProjectRow>, 9> kBindings = {
        BindID<&ProjectRow::ID>(field::FieldID),
        Bind<&ProjectRow::CreateTime>(field::FieldCreateTime),
        Bind<&ProjectRow::User>(field::FieldUser),
        Bind<&ProjectRow::Group>(field::FieldGroup),
        Bind<&ProjectRow::RootPath>(field::FieldRootPath),
        Bind<&ProjectRow::ServiceName>(field::FieldServiceName),
        Bind<&ProjectRow::BinaryPath>(field::FieldBinaryPath),
        Bind<&ProjectRow::MoveToTarget>(field::FieldMoveToTarget),
        Bind<&ProjectRow::BinaryTargetPath>(field::FieldBinaryTargetPath),
    };
    return kBindings;
  }
};

std::span<const ColumnBinding<ProjectRow>> ProjectRowEntity::Bindings() {
  return ProjectRow::Bindings();
}

constexpr const char* kColumns[] = {
    "id",
    "create_time",
    "user",
    "group",
    "root_path",
    "service_name",
    "binary_path",
    "move_to_target",
    "binary_target_path",
    "count",
    "",
};

// Reads `n` bytes as an integer, little end first.
int64_t Integer(std::string_view bytes) {
  uint64_t v = 0;
  std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
  return static_cast<int64_t>(v);
}

Value MakeValue(uint8_t kind, std::string_view bytes) {
  switch (kind % 7) {
    case 0:
      return binkeeper::sql::Null{};
    case 1:
      return Integer(bytes);
    case 2: {
      double d = 0;
      std::memcpy(&d, bytes.data(), std::min(bytes.size(), sizeof d));
      return d;
    }
    case 3:
      return !bytes.empty() && (bytes[0] & 1) != 0;
    case 4:
      return std::string(bytes);
    case 5:
      return binkeeper::sql::Blob{std::vector<uint8_t>(bytes.begin(), bytes.end())};
    default: {
      const int64_t nanos = bytes.size() > 8 ? Integer(bytes.substr(8)) : 0;
      const int32_t offset =
          static_cast<int32_t>(Integer(bytes.substr(std::min<size_t>(bytes.size(), 16))) % 86400);
      return binkeeper::Time::Unix(Integer(bytes) % 400'000'000'000LL, nanos % 1'000'000'000,
                                   offset);
    }
  }
}

Holder MakeHolder(uint8_t kind) {
  switch (kind % 6) {
    case 0:
      return binkeeper::sql::NullInt64{};
    case 1:
      return binkeeper::sql::NullFloat64{};
    case 2:
      return binkeeper::sql::NullString{};
    case 3:
      return binkeeper::sql::NullBool{};
    case 4:
      return binkeeper::sql::NullTime{};
    default:
      return binkeeper::sql::AnyValue{};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> columns;
  std::vector<Value> values;
  std::vector<Holder> free_holders;
  while (in.size() >= 4 && columns.size() < 32) {
    const auto column = static_cast<uint8_t>(in[0]);
    const auto holder_kind = static_cast<uint8_t>(in[1]);
    const auto value_kind = static_cast<uint8_t>(in[2]);
    const size_t length = std::min<size_t>(static_cast<uint8_t>(in[3]), in.size() - 4);
    const std::string_view bytes = in.substr(4, length);
    in.remove_prefix(4 + length);
    columns.emplace_back(kColumns[column % std::size(kColumns)]);
    values.push_back(MakeValue(value_kind, bytes));
    free_holders.push_back(MakeHolder(holder_kind));
  }
  // Any holder against any value, and the texts that messages and debug lines show.
  for (size_t i = 0; i < values.size(); ++i) {
    const Error err = binkeeper::sql::ConvertAssign(free_holders[i], values[i]);
    if (err) (void)err.message();
    (void)binkeeper::sql::FormatValue(values[i]);
    (void)binkeeper::sql::HolderTypeName(free_holders[i]);
  }
  (void)binkeeper::sql::FormatValues(values);

  // The record's own holders for these columns, then the record takes them.
  std::vector<Holder> holders = ProjectRow::scanValues(columns);
  for (size_t i = 0; i < holders.size(); ++i) {
    if (binkeeper::sql::ConvertAssign(holders[i], values[i])) holders[i] = free_holders[i];
  }
  ProjectRow project;
  if (const Error err = project.assignValues(columns, holders)) (void)err.message();
  for (const std::string& column : columns) {
    if (auto value = project.Value(column); !value) (void)value.error().message();
  }
  return 0;
}
