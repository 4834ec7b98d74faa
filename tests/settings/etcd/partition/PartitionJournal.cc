/*
 * Turns records into lines of space-separated fields and back. The kind's letter comes first and
 * decides which two fields stand between the path and the two times, so append and parse must
 * change together. readJournal runs parse over a whole file and stops at the first line it
 * refuses.
 */
#include "PartitionJournal.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace partition {
namespace {

bool parse(const std::string& line, Record& record) {
  std::istringstream in(line);
  // Stays 0 on an empty line, which then matches no kind and is refused.
  char kind = 0;
  in >> kind >> record.client >> record.path;
  record.kind = static_cast<Record::Kind>(kind);
  switch (record.kind) {
    case Record::Kind::kWrite:
    case Record::Kind::kCounter:
      in >> record.value >> record.code;
      break;
    case Record::Kind::kBatch:
      in >> record.size >> record.code;
      break;
    case Record::Kind::kTorn:
      in >> record.size >> record.seen;
      break;
    default:
      return false;
  }
  in >> record.startMs >> record.endMs;
  // Too few fields fail a read above, and one too many leaves a word here. An empty value is
  // caught too: the code is read as the value, and endMs finds nothing.
  std::string rest;
  return !in.fail() && !(in >> rest);
}

}  // namespace

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool JournalWriter::open(const std::string& path) {
  file_.reset(std::fopen(path.c_str(), "w"));
  return file_ != nullptr;
}

bool JournalWriter::append(const Record& record) {
  std::ostringstream line;
  line << static_cast<char>(record.kind) << ' ' << record.client << ' ' << record.path << ' ';
  switch (record.kind) {
    case Record::Kind::kWrite:
    case Record::Kind::kCounter:
      line << record.value << ' ' << record.code;
      break;
    case Record::Kind::kBatch:
      line << record.size << ' ' << record.code;
      break;
    case Record::Kind::kTorn:
      line << record.size << ' ' << record.seen;
      break;
  }
  line << ' ' << record.startMs << ' ' << record.endMs << '\n';
  const std::string text = line.str();
  return file_ != nullptr && std::fwrite(text.data(), 1, text.size(), file_.get()) == text.size() &&
         std::fflush(file_.get()) == 0;
}

// Adds to what records already holds; after a bad line, those read before it stay there.
bool readJournal(const std::string& path, std::vector<Record>& records, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the journal " + path;
    return false;
  }
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    Record record;
    if (!parse(line, record)) {
      error = path + ":" + std::to_string(number) + " is not a record: " + line;
      return false;
    }
    records.push_back(std::move(record));
  }
  return true;
}

std::string counterValue(long index) { return "n" + std::to_string(index); }

// Gives -1 for text of another form: "n12" gives 12, "n" and "n1x" give -1.
long counterIndex(const std::string& value) {
  if (value.size() < 2 || value[0] != 'n') return -1;
  char* end = nullptr;
  const long index = std::strtol(value.c_str() + 1, &end, 10);
  return *end == '\0' ? index : -1;
}

}  // namespace partition
