// The character-type hooks that the string holders and the string sequence are written against.
// Only char strings exist; StringTraits<char> maps every hook onto the functions of CorbaString.h,
// so holders follow exactly their ownership rules. duplicate(nullptr) gives null without touching
// errno; otherwise a null result means the copy could not be allocated.
//
// Threads. The hooks are the string functions and share their thread rules.

#ifndef VESK_ORB_STRING_TRAITS_H_
#define VESK_ORB_STRING_TRAITS_H_

#include <cstring>

#include "vesk_orb/CorbaString.h"

namespace VeskOrb {

template <typename charT>
struct StringTraits;

template <>
struct StringTraits<char> {
  static char* empty() noexcept { return empty_string(); }
  static char* duplicate(const char* s) { return s == nullptr ? nullptr : CORBA::string_dup(s); }
  static void release(char* s) { CORBA::string_free(s); }
  static int compare(const char* a, const char* b) { return std::strcmp(a, b); }
};

}  // namespace VeskOrb

#endif  // VESK_ORB_STRING_TRAITS_H_
