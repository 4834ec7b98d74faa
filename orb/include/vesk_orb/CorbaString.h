// The string functions of the C++ mapping and the shared empty string.
//
// Ownership. string_alloc and string_dup hand the caller a string that only string_free may
// release. The empty string is shared: string_dup("") allocates nothing and returns the one
// process-wide empty string, the same pointer on every call, and string_free of that pointer does
// nothing. The shared empty string lives in read-only memory of libvesk_orb: nobody may write
// through it. string_alloc always allocates, string_alloc(0) included, so its result is writable.
//
// Errors. string_dup(nullptr) returns null and sets errno to EINVAL. When memory runs out,
// string_alloc and string_dup return null and set errno to ENOMEM; they never throw, so code that
// must hand out a valid string checks the result. string_free(nullptr) does nothing.
//
// Threads. All functions may be called from any number of threads at once; they take no locks
// beyond those of the allocator.

#ifndef VESK_ORB_CORBA_STRING_H_
#define VESK_ORB_CORBA_STRING_H_

#include "vesk_orb/CorbaTypes.h"
#include "vesk_orb_export.h"

namespace CORBA {

// A buffer for len characters plus the terminating NUL, whose first character is NUL.
VESK_ORB_EXPORT char* string_alloc(ULong len);

// A fresh copy of str up to its first NUL, or the shared empty string when str is empty.
VESK_ORB_EXPORT char* string_dup(const char* str);

// Releases a string made by string_alloc or string_dup; the shared empty string stays.
VESK_ORB_EXPORT void string_free(char* str);

}  // namespace CORBA

namespace VeskOrb {

// The shared empty string of the process: what string_dup("") returns and what every string that
// defaults to "" holds. It is defined once, in libvesk_orb, so that every library agrees on it.
VESK_ORB_EXPORT char* empty_string() noexcept;

}  // namespace VeskOrb

#endif  // VESK_ORB_CORBA_STRING_H_
