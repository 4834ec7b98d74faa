// A fresh folder for one test's or one benchmark's files under the system's temporary folder,
// removed with everything in it when the object ends; and whole-file reads and writes for the
// files in it.

#ifndef VESK_TESTS_COMMON_TEMP_FOLDER_H_
#define VESK_TESTS_COMMON_TEMP_FOLDER_H_

#include <string>

namespace vesk_test {

class TempFolder {
 public:
  // Makes the folder PREFIX-XXXXXX (six random characters) under $TMPDIR, or /tmp. When it cannot
  // be made, the process stops with a message: a program without its own folder would write its
  // files somewhere else.
  explicit TempFolder(const std::string& prefix = "vesk-test");
  ~TempFolder();

  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

  // The path of a file named name inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of the file at path; empty when it is no regular file or cannot be read.
std::string readFile(const std::string& path);

// Replaces the content of the file at path with bytes.
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace vesk_test

#endif  // VESK_TESTS_COMMON_TEMP_FOLDER_H_
