#include "SqlitePathQueries.h"

namespace VeskSetting {
namespace sqlite {
namespace {

std::string number(std::size_t n) { return std::to_string(n); }

// "FROM setting_group AS g1 JOIN setting_group AS g2 ON ... " down to g<depth>, the top group
// being a child of the root; the caller adds the top group's condition where it belongs.
std::string groupJoins(std::size_t depth) {
  std::string sql = " FROM setting_group AS g1";
  for (std::size_t level = 2; level <= depth; ++level) {
    const std::string g = "g" + number(level);
    sql.append(" JOIN setting_group AS ")
        .append(g)
        .append(" ON ")
        .append(g)
        .append(".parent = g")
        .append(number(level - 1))
        .append(".id AND ")
        .append(g)
        .append(".name = ?")
        .append(number(level));
  }
  return sql;
}

constexpr char kTopGroup[] = "g1.parent = 0 AND g1.name = ?1";

// An expression for the id of the group, a subquery below the root.
std::string groupId(std::size_t depth) {
  if (depth == 0) return "0";
  return "(SELECT g" + number(depth) + ".id" + groupJoins(depth) + " WHERE " + kTopGroup + ")";
}

std::string readValue(std::size_t depth) {
  const std::string name = "?" + number(depth + 1);
  if (depth == 0) {
    return "SELECT p.value FROM (SELECT 0 AS id) AS g0 LEFT JOIN setting_param AS p"
           " ON p.grp = g0.id AND p.name = " +
           name;
  }
  return "SELECT p.value" + groupJoins(depth) + " LEFT JOIN setting_param AS p ON p.grp = g" +
         number(depth) + ".id AND p.name = " + name + " WHERE " + kTopGroup;
}

std::string updateValue(std::size_t depth) {
  return "UPDATE setting_param SET value = ?" + number(depth + 2) +
         " WHERE grp = " + groupId(depth) + " AND name = ?" + number(depth + 1);
}

std::string removeBare(std::size_t depth) {
  return "DELETE FROM setting_param WHERE grp = " + groupId(depth) + " AND name = ?" +
         number(depth + 1) +
         " AND NOT EXISTS (SELECT 1 FROM setting_attribute WHERE param = setting_param.id)";
}

}  // namespace

std::string pathQuerySql(PathQuery kind, std::size_t depth) {
  switch (kind) {
    case PathQuery::kReadValue:
      return readValue(depth);
    case PathQuery::kUpdateValue:
      return updateValue(depth);
    case PathQuery::kRemoveBare:
      return removeBare(depth);
  }
  return std::string();
}

}  // namespace sqlite
}  // namespace VeskSetting
