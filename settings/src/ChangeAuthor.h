// Who makes a change, and where it went: what every backend records with a change set it
// commits, and the position it tells back to the calling thread. Internal to the settings library.

#ifndef VESK_SETTING_CHANGE_AUTHOR_H_
#define VESK_SETTING_CHANGE_AUTHOR_H_

#include <memory>
#include <string>

#include "History.h"

namespace VeskSetting {

// The author of a change committed now by the calling thread: this process's user, uid, host,
// pid and program as the operating system tells them (read once per process, the pid again
// after a fork), with the party the thread named through setActingFor. Safe from any thread.
Author currentAuthor();

// currentAuthor(), made once per thread and kept while the process and the thread's acting
// party stay the same (a fork or setActingFor makes it anew), so that a writer pays for its
// author once rather than per write. The pointer is the thread's own, good until the thread's
// next call of setActingFor or currentAuthorShared; copy it to keep it longer. Throws
// std::bad_alloc only when it makes it anew.
const std::shared_ptr<const Author>& currentAuthorShared();

// Names the party the calling thread's writes act for ("" for none).
void setActingFor(const std::string& party);

// Records, for the calling thread, the position of the change set its call just committed
// (kNoPosition when the call changed nothing); read back by committedPosition.
void noteCommitPosition(Position position);
Position committedPosition();

}  // namespace VeskSetting

#endif  // VESK_SETTING_CHANGE_AUTHOR_H_
