/*
 * Makes a write depend on a condition by putting both in one batch: the condition is registered
 * with the store, the write follows, and the commit applies them together or not at all. Set and
 * unset open that batch here, while expectUnchangedSince only adds its condition to the batch that
 * the caller has begun.
 */
#include "ConditionalWrite.h"

#include <map>

#include "GroupTree.h"
#include "HistoryPoint.h"
#include "ResultCodes.h"
#include "Setting.h"
#include "StoreGuards.h"

namespace veskcfg {
namespace {

using VeskSetting::Precondition;
using VeskSetting::Setting;

Failure failureAbout(int code, const std::string& path) {
  Failure failure = failureOf(code, path);
  // A conflict here means that the user's own condition failed, so the general text gives way to
  // one that says so.
  if (code == Veskcommon::ResultCode::kConflict) failure.detail = conflictDetail();
  return failure;
}

// Runs write inside a batch that expects condition.
template <typename Write>
int underCondition(Veskcommon::SystemConfiguratorImpl& configurator, const Precondition& condition,
                   Write write, Failure& failure) {
  StoreBatch batch;
  int code = configurator.transformRetCode(batch.begin());
  if (code == 0) code = configurator.transformRetCode(Setting::expect(condition));
  if (code == 0) code = write();
  if (code == 0) code = configurator.transformRetCode(batch.commit());
  // Each step runs only if those before it gave 0, so one place reports them all. A failed write
  // is never committed.
  if (code != 0) failure = failureAbout(code, condition.path);
  return code;
}

Precondition valueCondition(const std::string& path, const HistoryOptions& options) {
  Precondition condition;
  condition.path = path;
  // ifAbsent wins if both options are set. Callers ask hasWriteCondition first; without it, an
  // unset ifValue would be compared as if it had been given.
  if (options.ifAbsent) {
    condition.kind = Precondition::Kind::kAbsent;
  } else {
    condition.kind = Precondition::Kind::kValueIs;
    condition.value = options.ifValue;
  }
  return condition;
}

}  // namespace

bool hasWriteCondition(const HistoryOptions& options) {
  return options.hasIfValue || options.ifAbsent;
}

const char* conflictDetail() {
  return "the store moved on: its condition no longer holds; nothing was changed";
}

int conditionalSet(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& path,
                   const std::string& value, const HistoryOptions& options, Failure& failure) {
  return underCondition(
      configurator, valueCondition(path, options),
      [&] {
        return configurator.transformRetCode(Setting::instance()->modParam(
            path, std::map<std::string, std::string>{{"value", value}}));
      },
      failure);
}

int conditionalUnset(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& path,
                     const HistoryOptions& options, Failure& failure) {
  return underCondition(
      configurator, valueCondition(path, options),
      [&] { return configurator.transformRetCode(Setting::instance()->delParam(path)); }, failure);
}

int expectUnchangedSince(Veskcommon::SystemConfiguratorImpl& configurator,
                         const HistoryOptions& options, const std::string& group,
                         Failure& failure) {
  // Without the option there is no condition to add, and the import goes on.
  if (options.ifUnchangedSince.empty()) return 0;
  Precondition condition;
  condition.kind = Precondition::Kind::kUnchangedSince;
  condition.path = group;
  std::string error;
  // The command checked the position before it opened the store.
  parsePosition(options.ifUnchangedSince, condition.position, error);
  // Must be called inside an open batch, as importOnce does.
  const int code = configurator.transformRetCode(Setting::expect(condition));
  if (code != 0) failure = failureAbout(code, group);
  return code;
}

}  // namespace veskcfg
