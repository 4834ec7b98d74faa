// veskcfg watch: subscribes to a group of the store, opened read-only, and prints one line per
// change until SIGINT or SIGTERM, --count changes or --timeout seconds; a store that fails for
// good ends it with that failure's status. It never writes to the store.

#ifndef VESKCFG_WATCH_COMMAND_H_
#define VESKCFG_WATCH_COMMAND_H_

#include <signal.h>

#include <ostream>

#include "CommandTable.h"

namespace veskcfg {

// Holds SIGINT and SIGTERM back from the calling thread and every thread started while it lives
// (the store's and the configurator's among them), so that they reach watchGroup's wait instead
// of ending the process. Made before the store is opened.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  const sigset_t& signals() const { return signals_; }

 private:
  sigset_t signals_;
  sigset_t previous_;
};

// Watches the invocation's group (whose path is groupPath) on the process's store, already
// opened, until one of the held signals comes or the watch ends otherwise. Writes "watching PATH"
// on err once subscribed, the changes on the context's out, and answers the exit status. When
// the store is a file that does not exist yet, it says so after "watching PATH", waits for the
// file to appear, opens it, subscribes and prints a resync of the group, since what the first
// writes did was not seen.
int watchGroup(CommandContext& context, const HeldSignals& held, const std::string& groupPath);

}  // namespace veskcfg

#endif  // VESKCFG_WATCH_COMMAND_H_
