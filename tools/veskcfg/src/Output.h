// Standard output as veskcfg writes it: a stream buffer over a file descriptor that keeps the
// first write failure, so that a command whose answer did not reach its destination (a full disk,
// a file-size limit, a closed pipe) is told apart from one that succeeded.
//
// The buffer owns no descriptor: finishOutput closes standard output through stdio once the
// program is done with it. One thread writes to a buffer at a time.

#ifndef VESKCFG_OUTPUT_H_
#define VESKCFG_OUTPUT_H_

#include <array>
#include <ostream>
#include <streambuf>

namespace veskcfg {

class DescriptorOutput : public std::streambuf {
 public:
  explicit DescriptorOutput(int descriptor);
  ~DescriptorOutput() override;

  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;

  // The errno of the first write that failed, or 0. Once one failed, what follows is dropped.
  int failure() const { return failure_; }

 protected:
  int_type overflow(int_type next) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  bool writeAll(const char* bytes, std::size_t count);
  bool drain();

  int descriptor_;
  int failure_ = 0;
  std::array<char, 65536> buffer_{};
};

// Makes a write past the file-size limit answer EFBIG, and one to a pipe whose reader is gone
// answer EPIPE, instead of ending the process with a signal.
void keepWriteFailuresAsErrors();

// Flushes output, then closes standard output. Answers status unchanged when both succeeded, when
// the output's reader closed the pipe (EPIPE: `veskcfg tree | head -1` ends quietly with the
// command's own status) or when status already tells a failure; otherwise writes one line naming
// the reason on err and answers the failure status.
int finishOutput(DescriptorOutput& output, std::ostream& err, int status);

}  // namespace veskcfg

#endif  // VESKCFG_OUTPUT_H_
