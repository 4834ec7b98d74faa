// A progress line on standard error for long work (an import or an export of thousands of
// parameters): a bar when the total is known, a count when it is not. It is drawn only when
// standard error is a terminal, only once the work passes kProgressFrom parameters, at most ten
// times a second, and is wiped when the object ends, so that it never mixes with what a script
// reads. One thread uses an object.

#ifndef VESKCFG_PROGRESS_H_
#define VESKCFG_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace veskcfg {

inline constexpr std::size_t kProgressFrom = 2000;

class Progress {
 public:
  // what is the work's name ("importing"); total 0 when it is not known in advance.
  Progress(std::ostream& err, std::string what, std::size_t total);
  ~Progress();

  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // done of the parameters are done.
  void at(std::size_t done);

 private:
  void draw(std::size_t done);

  std::ostream& err_;
  std::string what_;
  std::size_t total_;
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace veskcfg

#endif  // VESKCFG_PROGRESS_H_
