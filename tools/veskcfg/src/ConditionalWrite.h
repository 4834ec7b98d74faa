// The conditional forms of set, unset and import: a write that names what it expects of the store
// (the value a parameter holds, its absence, or that nothing below a group changed after a
// position) and changes nothing, answering the interface's conflict code, when the store moved
// on. Each is one batch that holds its condition, checked by the store in the commit's own
// transaction, so that of writers racing on one expectation exactly one wins.

#ifndef VESKCFG_CONDITIONAL_WRITE_H_
#define VESKCFG_CONDITIONAL_WRITE_H_

#include <string>

#include "ErrorWords.h"
#include "HistoryOptions.h"
#include "SystemConfiguratorImpl.h"

namespace veskcfg {

// Whether a set or unset names a condition.
bool hasWriteCondition(const HistoryOptions& options);

// Sets the parameter at path to value if options' condition holds: 0, or the interface code with
// failure filled in (kConflict when the condition did not hold).
int conditionalSet(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& path,
                   const std::string& value, const HistoryOptions& options, Failure& failure);

// Removes the parameter at path if it holds options.ifValue.
int conditionalUnset(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& path,
                     const HistoryOptions& options, Failure& failure);

// Inside the calling thread's batch: when options name --if-unchanged-since, makes the batch
// expect that nothing at or below group changed after that position. 0 (also when they name
// none), or the interface code with failure filled in.
int expectUnchangedSince(Veskcommon::SystemConfiguratorImpl& configurator,
                         const HistoryOptions& options, const std::string& group, Failure& failure);

// The detail of a conflict's error line.
const char* conflictDetail();

}  // namespace veskcfg

#endif  // VESKCFG_CONDITIONAL_WRITE_H_
