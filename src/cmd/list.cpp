// The list command: prints the watched projects as a table.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/commands.hpp"
#include "cmd/store_scope.hpp"
#include "lib/base/error.hpp"
#include "lib/sql/value.hpp"
#include "lib/table/table.hpp"
#include "store/project/project.hpp"

namespace binkeeper::cmd {

namespace {

constexpr std::string_view colTitleIndex = "ID";
constexpr std::string_view colTitleRootPath = "Root Path";
constexpr std::string_view colTitleBinaryPath = "Binary";
constexpr std::string_view colTitleServiceName = "Service Name";
constexpr std::string_view colTitleUser = "User";
constexpr std::string_view colTitleGroup = "Group";
constexpr std::string_view colTitleBinaryTargetPath = "Target";

const table::Row rowHeader = {colTitleIndex,           colTitleRootPath, colTitleBinaryPath,
                              colTitleServiceName,     colTitleUser,     colTitleGroup,
                              colTitleBinaryTargetPath};

// One project as list shows it, scanned from the row of its id and six texts: all in one string
// (the id, the texts' lengths, the texts end to end), so that a row costs one small element and
// one allocation.
class ListedProject {
 public:
  static constexpr size_t kTexts = 6;

  static std::vector<sql::Holder> scanValues(const std::vector<std::string>& columns) {
    std::vector<sql::Holder> holders(columns.size(), sql::NullString{});
    if (!holders.empty()) holders.front() = sql::NullInt64{};
    return holders;
  }
  Error assignValues(const std::vector<std::string>& columns, std::span<const sql::Holder> values) {
    const auto* id =
        values.size() == 1 + kTexts ? std::get_if<sql::NullInt64>(&values[0]) : nullptr;
    if (id == nullptr) {
      return NewError(fmt::format("list: unexpected columns [{}]", fmt::join(columns, " ")));
    }
    size_t size = kHead;
    for (size_t i = 0; i < kTexts; ++i) {
      size += std::get<sql::NullString>(values[1 + i]).String.size();
    }
    packed_.clear();
    packed_.reserve(size);
    Append(id->Int64);
    for (size_t i = 0; i < kTexts; ++i) {
      Append(static_cast<uint32_t>(std::get<sql::NullString>(values[1 + i]).String.size()));
    }
    for (size_t i = 0; i < kTexts; ++i) packed_ += std::get<sql::NullString>(values[1 + i]).String;
    return Error();
  }

  int64_t ID() const { return Read<int64_t>(0); }
  /// The i-th text, from 0 (the root path) to 5 (the target path, empty for none).
  std::string_view Text(size_t i) const {
    size_t start = kHead;
    for (size_t j = 0; j < i; ++j) start += Read<uint32_t>(sizeof(int64_t) + j * sizeof(uint32_t));
    return std::string_view(packed_).substr(start,
                                            Read<uint32_t>(sizeof(int64_t) + i * sizeof(uint32_t)));
  }
  size_t TextBytes() const { return packed_.empty() ? 0 : packed_.size() - kHead; }

 private:
  // A length fits in 32 bits: SQLite holds no text longer than 2^31 - 1 bytes.
  static constexpr size_t kHead = sizeof(int64_t) + kTexts * sizeof(uint32_t);

  template <class T>
  void Append(T value) {
    packed_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  template <class T>
  T Read(size_t at) const {
    T value;
    std::memcpy(&value, packed_.data() + at, sizeof value);
    return value;
  }

  std::string packed_;
};

}  // namespace

cli::Command listCmd({
    .name = "list",
    .short_description = "Lists all watched projects",
    .action = [](cli::Invocation& call) { return RunList(EnvOf(call)); },
});

Error RunList(Env& env) {
  return WithStore(env, [&env](store::Client& client, const Context& ctx) -> Error {
    namespace project = store::project;
    // Only the columns the table shows, in its order: no record is made, and the creation time,
    // which the table leaves out, is never read or parsed.
    std::vector<ListedProject> projects;
    {
      auto query = client.Project.Query().Select(
          {std::string(project::FieldID), std::string(project::FieldRootPath),
           std::string(project::FieldBinaryPath), std::string(project::FieldServiceName),
           std::string(project::FieldUser), std::string(project::FieldGroup),
           std::string(project::FieldBinaryTargetPath)});
      BK_TRY(query.Scan(ctx, &projects));
    }

    table::Table t;
    t.AppendHeader(rowHeader);
    size_t bytes = 0;
    for (const ListedProject& p : projects) bytes += p.TextBytes() + 20;  // 20: the id's digits
    t.Reserve(projects.size(), projects.size() * rowHeader.size(), bytes);
    for (ListedProject& p : projects) {
      t.AddRow();
      t.AddCell(p.ID());
      for (size_t i = 0; i < ListedProject::kTexts; ++i) t.AddCell(p.Text(i));
      // Each row's texts go once the table holds its copy, so that the two are never all held
      // at once.
      p = ListedProject();
    }
    std::vector<ListedProject>().swap(projects);
    t.SetIndexColumn(1);
    t.SetTitle("Watched Projects");
    // The text goes out in large pieces as it is drawn, never held whole.
    t.Render([&env](std::string_view piece) {
      env.out->write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    *env.out << '\n';
    return Error();
  });
}

}  // namespace binkeeper::cmd
