// The statements that reach a parameter through its whole path in one execution: the group
// tables joined once per level of the path, which SQLite runs as one B-tree search per level,
// exactly as the lookups one level at a time do, but in one statement, so that the statement is
// its own transaction. Each depth has statements of its own; a connection prepares them the first
// time it meets that depth (Connection::pathQuery). Internal to the settings library.
//
// Parameters are numbered from 1: ?1 .. ?depth are the names of the groups from the top down,
// ?depth+1 the parameter's name, and for kUpdateValue ?depth+2 the value.

#ifndef VESK_SETTING_SQLITE_PATH_QUERIES_H_
#define VESK_SETTING_SQLITE_PATH_QUERIES_H_

#include <cstddef>
#include <string>

namespace VeskSetting {
namespace sqlite {

enum class PathQuery {
  // One row when the group exists: the parameter's value, or NULL when it has no such
  // parameter; no row when the group does not exist.
  kReadValue,
  // Sets the value of the parameter when it exists; changes no row otherwise.
  kUpdateValue,
  // Removes the parameter when it exists and has no attributes besides its value (nothing else
  // refers to it, so the one statement removes all of it); changes no row otherwise.
  kRemoveBare,
};
inline constexpr std::size_t kPathQueryKinds = 3;

// Depths up to this one are reached in one statement; SQLite joins at most 64 tables, and deeper
// paths are rare enough to be looked up one level at a time.
inline constexpr std::size_t kMaxJoinedDepth = 32;

// The text of the statement of kind for a parameter `depth` groups below the root.
std::string pathQuerySql(PathQuery kind, std::size_t depth);

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_PATH_QUERIES_H_
