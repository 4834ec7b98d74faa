// Copies of store text into CORBA strings that the caller will own.
//
// The ORB answers an exhausted allocator with a null string; the configurator must hand out
// something releasable and report the failure as the standard allocation exception, so these
// helpers turn a null into std::bad_alloc.

#ifndef VESK_CONFIGURATOR_CORBA_COPY_H_
#define VESK_CONFIGURATOR_CORBA_COPY_H_

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "ConfiguratorC.h"

namespace Veskcommon {

// A fresh empty CORBA string.
inline char* emptyCorbaString() {
  char* empty = CORBA::string_dup("");
  if (empty == nullptr) throw std::bad_alloc();
  return empty;
}

// A fresh CORBA string holding text up to its first NUL.
inline char* corbaCopy(std::string_view text) {
  if (text.empty()) return emptyCorbaString();
  const void* nul = std::memchr(text.data(), '\0', text.size());
  const std::size_t length =
      nul == nullptr ? text.size() : static_cast<const char*>(nul) - text.data();
  if (length == 0) return emptyCorbaString();
  // A CORBA string's length is a ULong; a longer text cannot be handed out at all.
  if (length >= std::numeric_limits<CORBA::ULong>::max()) throw std::bad_alloc();
  char* copy = CORBA::string_alloc(static_cast<CORBA::ULong>(length));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), length);
  copy[length] = '\0';
  return copy;
}

}  // namespace Veskcommon

#endif  // VESK_CONFIGURATOR_CORBA_COPY_H_
