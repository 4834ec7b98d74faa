// The answers of params, tree and export, streamed: each group is written as it is read, so that
// time is linear in the size of the answer and memory bounded by the largest group (and, for an
// export, the names of the sub-groups along the path being written), never by the whole tree.
//
// The forms (see JsonDocument.h for the byte-safe JSON and README.md for the rest):
//  - plain: NAME=VALUE (params) or PATH=VALUE (tree), one record per line;
//  - null (-z): NAME, NUL, VALUE, NUL, so that no byte of a name or a value is misread;
//  - keys only: NAME or PATH alone per record, ending with a newline or, with null, a NUL;
//  - JSON: one object of name (or path) to value, names that are not UTF-8 under "/binary".
// A failure of the output stops the walk early; the caller learns of it from the stream.

#ifndef VESKCFG_LISTINGS_H_
#define VESKCFG_LISTINGS_H_

#include <ostream>
#include <string>
#include <vector>

#include "ErrorWords.h"
#include "GroupTree.h"
#include "JsonWriter.h"
#include "Progress.h"
#include "SystemConfiguratorImpl.h"

namespace veskcfg {

struct ListingForm {
  bool json = false;
  bool null = false;      // -z
  bool keysOnly = false;  // --keys-only
};

// The parameters of one group, as params prints them.
void writeParams(const std::vector<Parameter>& params, const ListingForm& form, std::ostream& out);

// Every parameter in and below the group at groupPath, as tree prints them. 0, or the interface
// code with failure filled in (what was written before the failure stays written).
int writeTree(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
              const ListingForm& form, std::ostream& out, Failure& failure);

// The document of the group at groupPath and all below it, as export prints it, followed by a
// newline. progress learns how many parameters were read.
int writeExport(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
                JsonWriter::Layout layout, Progress& progress, std::ostream& out, Failure& failure);

}  // namespace veskcfg

#endif  // VESKCFG_LISTINGS_H_
