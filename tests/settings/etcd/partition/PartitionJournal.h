// The journal of one client of the partition tests: a line per call the client made and the
// answer it got, written as soon as the answer came, so that whatever the store acknowledged is on
// record before the next call starts. The verifier reads every client's journal after the
// partitions healed and holds the store to each line. A journal is a plain file owned by the one
// process that writes it; readJournal reads any number of them. Text fields hold no spaces.

#ifndef VESK_TESTS_PARTITION_JOURNAL_H_
#define VESK_TESTS_PARTITION_JOURNAL_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace partition {

// Milliseconds of the wall clock, which every network namespace of the machine shares, so that a
// journal's times compare with the times at which the test script cut and healed links.
std::int64_t nowMs();

struct Record {
  enum class Kind : char {
    kWrite = 'W',    // a write of a key no one wrote before; path, value
    kCounter = 'C',  // an overwrite of the client's one counter key; path, value (a number)
    kBatch = 'B',    // a batch commit of size parameters into the new group path
    kTorn = 'T',     // a reader listed the batch group path with seen of its size parameters
  };
  Kind kind = Kind::kWrite;
  std::string client;
  std::string path;
  std::string value;     // kWrite, kCounter
  std::size_t size = 0;  // kBatch, kTorn
  std::size_t seen = 0;  // kTorn
  int code = 0;          // the store code answered (kTorn: 0)
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
};

// Appends records to a journal file; each line is flushed as it is written.
class JournalWriter {
 public:
  // False when the file cannot be created; nothing is written then.
  bool open(const std::string& path);
  bool append(const Record& record);

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Close> file_;
};

// Reads every record of the journal at path into records. False, with the reason in error, when
// the file cannot be read or a line is not a record.
bool readJournal(const std::string& path, std::vector<Record>& records, std::string& error);

// The value of the counter write numbered index, and back.
std::string counterValue(long index);
long counterIndex(const std::string& value);

}  // namespace partition

#endif  // VESK_TESTS_PARTITION_JOURNAL_H_
