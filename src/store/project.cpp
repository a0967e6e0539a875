/*
 * Binds the columns of `projects` to the members of the record and gives the record its text form,
 * its edge access and its update builder.
 */
#include "store/project.hpp"

#include "store/entity_client.hpp"

#include "store/errors.hpp"
#include "store/logentry.hpp"
#include "store/project/project.hpp"

namespace binkeeper::store {
namespace {

// The columns come from the catalogue's constants, so a renamed column needs no change here. A new
// field needs a row and a larger array size.
constexpr std::array<ColumnBinding<Project>, 9> kBindings = {
    BindID<&Project::ID>(project::FieldID),
    Bind<&Project::CreateTime>(project::FieldCreateTime),
    Bind<&Project::User>(project::FieldUser),
    Bind<&Project::Group>(project::FieldGroup),
    Bind<&Project::RootPath>(project::FieldRootPath),
    Bind<&Project::ServiceName>(project::FieldServiceName),
    Bind<&Project::BinaryPath>(project::FieldBinaryPath),
    Bind<&Project::MoveToTarget>(project::FieldMoveToTarget),
    Bind<&Project::BinaryTargetPath>(project::FieldBinaryTargetPath),
};

}  // namespace

// The flag, not the list, decides: a loaded project without log entries gives an empty list, an
// unloaded one the error.
Result<std::vector<std::shared_ptr<Logentry>>> ProjectEdges::LogentriesOrErr() const {
  if (loadedTypes[0]) return Logentries;
  return std::unexpected(Error::Make<NotLoadedError>(std::string(project::EdgeLogentries)));
}

std::span<const ColumnBinding<Project>> Project::Bindings() {
  return kBindings;
}

std::string Project::String() const {
  std::string out = "Project(";
  out += "id=" + std::to_string(ID) + ", ";
  out += "create_time=" + FormatAnsic(CreateTime);
  out += ", user=" + User;
  out += ", group=" + Group;
  out += ", root_path=" + RootPath;
  out += ", service_name=" + ServiceName;
  out += ", binary_path=" + BinaryPath;
  out += ", move_to_target=";
  out += MoveToTarget ? "true" : "false";
  out += ", binary_target_path=" + BinaryTargetPath;
  out += ")";
  return out;
}

// The builder gets its own copy, so later changes to this record's fields do not alter the old
// values.
ProjectUpdateOne Project::Update() const {
  return NewProjectClient(config_).UpdateOne(std::make_shared<Project>(*this));
}

}  // namespace binkeeper::store
