// A file of veskcfg's own in the temporary folder ($TMPDIR, else /tmp), readable by its owner
// alone, removed when the object ends unless it is to be kept (an edit that could not be applied
// keeps what the user wrote). One thread uses an object.

#ifndef VESKCFG_TEMPORARY_FILE_H_
#define VESKCFG_TEMPORARY_FILE_H_

#include <string>

namespace veskcfg {

class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Makes a new file named prefix, six random characters and suffix, holding content: empty, or
  // why it could not.
  std::string create(const std::string& prefix, const std::string& suffix,
                     const std::string& content);
  // Reads the whole file as it is now: empty, or why it could not.
  std::string read(std::string& content) const;
  // Leaves the file in place when the object ends.
  void keep() { kept_ = true; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace veskcfg

#endif  // VESKCFG_TEMPORARY_FILE_H_
