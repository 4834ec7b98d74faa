#include "Listings.h"

#include <utility>

#include "Base64.h"
#include "ByteText.h"

namespace veskcfg {
namespace {

constexpr const char* kFlatBinary = "/binary";

// One record of a plain listing: its key, and its value unless the form lists keys alone.
void writeRecord(const std::string& prefix, const Parameter& param, const ListingForm& form,
                 std::ostream& out) {
  const char end = form.null ? '\0' : '\n';
  out << prefix << param.name;
  if (!form.keysOnly) out << (form.null ? '\0' : '=') << param.value;
  out << end;
}

// The members of a flat JSON answer whose keys (prefix followed by the name) are UTF-8, or, when
// binary, those whose keys are not, base64-encoded. Whether any key was of the other kind.
bool writeFlatMembers(JsonWriter& writer, const std::string& prefix,
                      const std::vector<Parameter>& params, bool binary) {
  bool other = false;
  for (const Parameter& param : params) {
    const std::string key = prefix + param.name;
    if (isUtf8(key) == binary) {
      other = true;
      continue;
    }
    writer.key(binary ? VeskSetting::base64Encode(key) : key);
    writer.text(param.value);
  }
  return other;
}

// One group object of an export being written, and the sub-groups it still has to write.
struct OpenGroup {
  std::string path;
  std::vector<std::string> names[2];  // the sub-groups under "groups", then under "binaryGroups"
  int member = 0;                     // the index into names being written
  std::size_t next = 0;               // the next name of names[member]
  bool memberOpen = false;            // the member's object has been begun
};

constexpr const char* kGroupMembers[2] = {"groups", "binaryGroups"};

// Reads the group at path and writes the start of its object: "group" for the top one, then its
// parameters. The rest is left to writeExport, in open.
int beginGroup(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& path, bool top,
               JsonWriter& writer, std::size_t& read, OpenGroup& open, Failure& failure) {
  GroupEntry entry;
  const int code = readGroupEntry(configurator, path, entry, failure);
  if (code != 0) return code;
  read += entry.params.size();
  writer.beginObject();
  if (top) {
    writer.key("group");
    writer.text(path);
  }
  for (const bool binary : {false, true}) {
    bool begun = false;
    for (const Parameter& param : entry.params) {
      if (isUtf8(param.name) == binary) continue;
      if (!begun) {
        writer.key(binary ? "binaryParams" : "params");
        writer.beginObject();
        begun = true;
      }
      writer.key(binary ? VeskSetting::base64Encode(param.name) : param.name);
      writer.text(param.value);
    }
    if (begun) writer.endObject();
  }
  open.path = path;
  for (std::string& name : entry.subGroups) {
    const bool binary = !isUtf8(name);
    open.names[binary ? 1 : 0].push_back(std::move(name));
  }
  return 0;
}

}  // namespace

void writeParams(const std::vector<Parameter>& params, const ListingForm& form, std::ostream& out) {
  if (!form.json) {
    for (const Parameter& param : params) writeRecord("", param, form, out);
    return;
  }
  JsonWriter writer(out, JsonWriter::Layout::kCompact);
  writer.beginObject();
  if (writeFlatMembers(writer, "", params, false)) {
    writer.key(kFlatBinary);
    writer.beginObject();
    writeFlatMembers(writer, "", params, true);
    writer.endObject();
  }
  writer.endObject();
  out << "\n";
}

int writeTree(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
              const ListingForm& form, std::ostream& out, Failure& failure) {
  if (!form.json) {
    return walkTree(
        configurator, groupPath,
        [&](const GroupEntry& entry) {
          for (const Parameter& param : entry.params) writeRecord(entry.path, param, form, out);
          return static_cast<bool>(out);
        },
        failure);
  }
  // Paths that are UTF-8 first; the others, under "/binary", in a second walk of the same state
  // made only when the first met one, so that none of them has to be held meanwhile.
  JsonWriter writer(out, JsonWriter::Layout::kCompact);
  writer.beginObject();
  bool binary = false;
  int code = walkTree(
      configurator, groupPath,
      [&](const GroupEntry& entry) {
        binary = writeFlatMembers(writer, entry.path, entry.params, false) || binary;
        return static_cast<bool>(out);
      },
      failure);
  if (code == 0 && binary && out) {
    writer.key(kFlatBinary);
    writer.beginObject();
    code = walkTree(
        configurator, groupPath,
        [&](const GroupEntry& entry) {
          writeFlatMembers(writer, entry.path, entry.params, true);
          return static_cast<bool>(out);
        },
        failure);
    writer.endObject();
  }
  if (code != 0) return code;
  writer.endObject();
  out << "\n";
  return 0;
}

int writeExport(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
                JsonWriter::Layout layout, Progress& progress, std::ostream& out,
                Failure& failure) {
  JsonWriter writer(out, layout);
  std::size_t read = 0;
  // Depth first without recursion: one OpenGroup per group between the top and the one written.
  std::vector<OpenGroup> open(1);
  int code = beginGroup(configurator, groupPath, true, writer, read, open.back(), failure);
  while (code == 0 && !open.empty() && out) {
    progress.at(read);
    OpenGroup& group = open.back();
    while (group.member < 2 && group.next == group.names[group.member].size()) {
      if (group.memberOpen) writer.endObject();
      group.memberOpen = false;
      ++group.member;
      group.next = 0;
    }
    if (group.member == 2) {
      writer.endObject();
      open.pop_back();
      continue;
    }
    if (!group.memberOpen) {
      writer.key(kGroupMembers[group.member]);
      writer.beginObject();
      group.memberOpen = true;
    }
    const std::string& name = group.names[group.member][group.next++];
    writer.key(group.member == 0 ? name : VeskSetting::base64Encode(name));
    const std::string path = group.path + name + "/";
    OpenGroup child;
    code = beginGroup(configurator, path, false, writer, read, child, failure);
    open.push_back(std::move(child));
  }
  if (code != 0) return code;
  out << "\n";
  return 0;
}

}  // namespace veskcfg
