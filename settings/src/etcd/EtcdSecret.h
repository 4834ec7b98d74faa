// Secret: bytes that are wiped from memory when they are no longer needed (a password, the body
// of an authentication request). Not copyable, so that no unwiped copy is made by accident.

#ifndef VESK_SETTING_ETCD_SECRET_H_
#define VESK_SETTING_ETCD_SECRET_H_

#include <string>

namespace VeskSetting {
namespace etcd {

class Secret {
 public:
  Secret() = default;
  ~Secret() { wipe(); }

  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

  // Overwrites every byte held, the spare capacity included, and empties the text.
  void wipe();

 private:
  std::string text_;
};

// Reads the whole of the file at path into secret, without one trailing newline ("\n" or
// "\r\n"). False when the file cannot be read.
bool readSecretFile(const std::string& path, Secret& secret);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_SECRET_H_
