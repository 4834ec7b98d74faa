/*
 * Redraws one terminal line in place: at() filters calls by terminal, size and time, and those
 * that pass reach draw(), which sets the flag that makes the destructor wipe the line.
 */
#include "Progress.h"

#include <unistd.h>

#include <utility>

namespace veskcfg {
namespace {

constexpr std::size_t kBarWidth = 30;
constexpr std::chrono::milliseconds kInterval(100);
constexpr const char* kWipe = "\r\033[K";

}  // namespace

Progress::Progress(std::ostream& err, std::string what, std::size_t total)
    : err_(err),
      what_(std::move(what)),
      total_(total),
      terminal_(::isatty(STDERR_FILENO) == 1),
      next_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  if (drawn_) err_ << kWipe << std::flush;
}

void Progress::at(std::size_t done) {
  if (!terminal_ || (done <= kProgressFrom && total_ <= kProgressFrom)) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + kInterval;
  draw(done);
}

void Progress::draw(std::size_t done) {
  std::string line = kWipe;
  line += "veskcfg: " + what_ + " ";
  if (total_ > 0) {
    // Multiplying first keeps the integer division from giving 0: 500 of 3000 fills 500 * 30 /
    // 3000 = 5 cells. The cap at full width keeps the unsigned subtraction below from wrapping.
    const std::size_t filled = done >= total_ ? kBarWidth : done * kBarWidth / total_;
    line += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    line += std::to_string(done) + "/" + std::to_string(total_);
  } else {
    line += std::to_string(done);
  }
  line += " parameters";
  err_ << line << std::flush;
  drawn_ = true;
}

}  // namespace veskcfg
