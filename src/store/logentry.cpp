/*
 * Implements the Logentry record: the table binding its columns to members, the checked access to
 * its edge, its text form and the way to an update builder.
 */
#include "store/logentry.hpp"

#include "store/entity_client.hpp"

#include "store/errors.hpp"
#include "store/logentry/logentry.hpp"
#include "store/project.hpp"
#include "store/project/project.hpp"

namespace binkeeper::store {
namespace {

// The size is written out, so a further binding needs it raised.
constexpr std::array<ColumnBinding<Logentry>, 4> kBindings = {
    BindID<&Logentry::ID>(logentry::FieldID),
    Bind<&Logentry::Date>(logentry::FieldDate),
    Bind<&Logentry::Content>(logentry::FieldContent),
    Bind<&Logentry::project_logentries>(logentry::ForeignKeys[0], /*edge_field=*/true),
};

}  // namespace

Result<std::shared_ptr<Project>> LogentryEdges::ProjectOrErr() const {
  // The flag is tested first because a null Project alone is ambiguous: with the flag false it
  // gives NotLoadedError, with it true NotFoundError.
  if (!loadedTypes[0]) {
    return std::unexpected(Error::Make<NotLoadedError>(std::string(logentry::EdgeProject)));
  }
  if (Project == nullptr) {
    return std::unexpected(Error::Make<NotFoundError>(std::string(project::Label)));
  }
  return Project;
}

std::span<const ColumnBinding<Logentry>> Logentry::Bindings() {
  return kBindings;
}

std::string Logentry::String() const {
  return "Logentry(id=" + std::to_string(ID) + ", date=" + FormatAnsic(Date) +
         ", content=" + Content + ")";
}

LogentryUpdateOne Logentry::Update() const {
  // The copy is taken at the call, so later assignments to this record's fields do not reach the
  // builder.
  return NewLogentryClient(config_).UpdateOne(std::make_shared<Logentry>(*this));
}

}  // namespace binkeeper::store
