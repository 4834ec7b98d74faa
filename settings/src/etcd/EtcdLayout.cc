/*
 * Derives the keys and entry values of the settings tree by computation alone. A group's id hashes
 * its parent's id with its own name, so ids chain down from the root and a deep group's id depends
 * on each name above it. Lineage walks a group path once and keeps those ids, and the prefix
 * functions spell an id in hex to form the key ranges that entries and attributes live in. The
 * range helpers rely on etcd ordering keys byte by byte.
 */
#include "EtcdLayout.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <random>

#include "SettingPaths.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Domain bytes that keep the three kinds of hashed input apart.
constexpr char kRootDomain = '\x00';
constexpr char kGroupDomain = '\x01';
constexpr char kParameterDomain = '\x02';

constexpr char kValueMark = '=';

Id sha256(std::string_view input) {
  Id digest{};
  unsigned int size = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();  // OpenSSL fails a digest of memory only when it cannot allocate
  }
  return digest;
}

// The parent's id is always 32 bytes, so domain, parent and name need no separators to stay
// unambiguous. A group and a parameter of the same name in one group still get different ids
// through the domain byte. The old content of scratch is discarded; it is passed in so that
// Lineage can reuse one buffer.
Id childId(char domain, const Id& parent, std::string_view name, std::string& scratch) {
  scratch.assign(1, domain);
  scratch.append(reinterpret_cast<const char*>(parent.data()), parent.size());
  scratch.append(name);
  return sha256(scratch);
}

std::string hexDigits(const Id& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(id.size() * 2);
  for (const unsigned char byte : id) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::string prefixOf(std::string_view kind, const Id& id) {
  std::string key(kMetaRoot);
  key.append(kind).append(hexDigits(id)).push_back('/');
  return key;
}

}  // namespace

Lineage::Lineage(std::string_view groupPath) {
  std::string scratch(1, kRootDomain);
  scratch.append(kParamRoot);
  ids_.push_back(sha256(scratch));
  // The path must start with kParamRoot and end in "/", as each step resumes after the slash it
  // found. For "/vesk/a/b/" start goes 6, 8, 10 and stops at the length: two names, three ids.
  std::size_t start = kParamRoot.size();
  while (start < groupPath.size()) {
    const std::size_t slash = groupPath.find('/', start);
    names_.emplace_back(groupPath.substr(start, slash - start));
    ids_.push_back(childId(kGroupDomain, ids_.back(), names_.back(), scratch));
    start = slash + 1;
  }
}

// The key lies under the parent's id, so the root, which has no parent, has no such key and level
// 0 must not be passed.
std::string Lineage::groupKey(std::size_t level) const {
  return subGroupPrefix(ids_[level - 1]) + names_[level - 1];
}

std::string subGroupPrefix(const Id& group) { return prefixOf("g/", group); }

std::string parameterPrefix(const Id& group) { return prefixOf("p/", group); }

Id subGroupId(const Id& group, std::string_view name) {
  std::string scratch;
  return childId(kGroupDomain, group, name, scratch);
}

Id parameterId(const Id& group, std::string_view name) {
  std::string scratch;
  return childId(kParameterDomain, group, name, scratch);
}

std::string attributeKey(const Id& group, std::string_view name, std::string_view attribute) {
  std::string key = attributePrefix(group, name);
  key.append(attribute);
  return key;
}

std::string attributePrefix(const Id& group, std::string_view name) {
  return prefixOf("a/", parameterId(group, name));
}

std::string entryValue(std::string_view value) {
  std::string entry(1, kValueMark);
  entry.append(value);
  return entry;
}

// Sets value only for kCarriesValue; for the other forms it keeps what the caller had in it.
EntryForm readEntry(std::string_view entry, std::string_view& value) {
  if (entry.empty()) return EntryForm::kBare;
  if (entry.front() != kValueMark) return EntryForm::kUnknown;
  value = entry.substr(1);
  return EntryForm::kCarriesValue;
}

std::string hexOf(const Id& id) { return hexDigits(id); }

// Raising the last byte gives the first key past the prefix: "/vesk/" becomes "/vesk0", since '0'
// follows '/' in ASCII.
std::string prefixEnd(std::string_view prefix) {
  std::string end(prefix);
  end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  return end;
}

bool isCommitKey(std::string_view key) {
  // The history's keys all start with this; the settings tree's (groups, entries, attributes and
  // the layout key) none does.
  constexpr std::string_view kHistoryRoot = "/vesk-meta/history";
  return key == kCommitRecord || key == kRemovalMark || startsWith(key, kStagePrefix) ||
         startsWith(key, kOwnerPrefix) || startsWith(key, kHistoryRoot);
}

std::string freshId() {
  std::random_device entropy;
  std::mt19937_64 generator((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(generator()),
                static_cast<unsigned long long>(generator()));
  return text;
}

// No key sorts between key and key plus a zero byte, so the half-open range holds just the one.
std::string keyEnd(std::string_view key) {
  std::string end(key);
  end.push_back('\0');
  return end;
}

std::string entryPrefixOf(std::string_view key) {
  return std::string(key.substr(0, key.rfind('/') + 1));
}

std::string entryKeyOf(std::string_view parameterPath) {
  const Lineage lineage(paths::parentOf(parameterPath));
  return parameterPrefix(lineage.id(lineage.depth())).append(paths::nameOf(parameterPath));
}

}  // namespace etcd
}  // namespace VeskSetting
