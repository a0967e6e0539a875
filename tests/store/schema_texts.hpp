// The texts of the store's layout that tests compare exactly, in one place: each table's
// CREATE TABLE statement as the migration writes it and SQLite keeps it, and each entity's
// selection of its columns as a record fetch writes it. A field or an entity added to the
// store changes these texts here, and the tests that compare them follow.
#pragma once

namespace binkeeper::store::testing {

/// The statement of the `logentries` table, with its foreign key to `projects`.
inline constexpr const char* kLogentriesTableSql =
    "CREATE TABLE `logentries` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `date` datetime "
    "NOT NULL, `content` text NOT NULL, `project_logentries` integer NULL, CONSTRAINT "
    "`logentries_projects_logentries` FOREIGN KEY (`project_logentries`) REFERENCES `projects` "
    "(`id`) ON DELETE SET NULL)";
/// The statement of the `projects` table.
inline constexpr const char* kProjectsTableSql =
    "CREATE TABLE `projects` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `create_time` "
    "datetime NOT NULL, `user` text NOT NULL, `group` text NOT NULL, `root_path` text NOT NULL, "
    "`service_name` text NOT NULL, `binary_path` text NOT NULL, `move_to_target` bool NOT NULL "
    "DEFAULT false, `binary_target_path` text NULL)";

/// Every column of a project, qualified by its table, in catalogue order.
inline constexpr const char* kProjectSelection =
    "`projects`.`id`, `projects`.`create_time`, `projects`.`user`, `projects`.`group`, "
    "`projects`.`root_path`, `projects`.`service_name`, `projects`.`binary_path`, "
    "`projects`.`move_to_target`, `projects`.`binary_target_path`";
/// Every column of a log entry, qualified by its table, in catalogue order (not its foreign
/// key).
inline constexpr const char* kLogentrySelection =
    "`logentries`.`id`, `logentries`.`date`, `logentries`.`content`";

}  // namespace binkeeper::store::testing
