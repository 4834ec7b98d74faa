// Reading a document (as export prints it) from a file or standard input, for the commands that
// compare the store with one or make the store one: diff, import --dry-run, restore, edit.

#ifndef VESKCFG_DOCUMENT_FILE_H_
#define VESKCFG_DOCUMENT_FILE_H_

#include <ostream>
#include <string>

#include "JsonDocument.h"

namespace veskcfg {

// Reads and checks the document in file ("-" for standard input): kExitOk with plan filled in,
// or kExitFailed once the reason, naming the file and the place in it, is written on err.
int readDocumentFile(const std::string& file, ImportPlan& plan, std::ostream& err);

// Whether the file at path starts as an SQLite database does (a backup of a file store).
bool isDatabaseFile(const std::string& path);

}  // namespace veskcfg

#endif  // VESKCFG_DOCUMENT_FILE_H_
