// The buffers of string sequences: arrays of char* whose every slot owns its string.
//
// allocate_string_buffer(n) returns n slots, each holding the shared empty string, and throws
// std::bad_alloc when memory runs out. Such a buffer remembers its own size, so
// free_string_buffer(buffer) releases every slot up to it, then the buffer; it accepts null and
// only buffers made by allocate_string_buffer. The range functions work on slots of such buffers:
// reset_strings releases a range and leaves the shared empty string in it, copy_strings puts
// fresh copies of a range into slots that hold the shared empty string (a null source element
// stays null) and throws std::bad_alloc when a copy cannot be allocated, leaving the copies made
// so far in place for the caller to release; transfer_strings moves the pointers of one range into
// such slots, leaving the shared empty string behind.
//
// Threads. The functions take no locks beyond those of the allocator; separate buffers may be
// worked on from separate threads at once.

#ifndef VESK_ORB_STRING_BUFFER_H_
#define VESK_ORB_STRING_BUFFER_H_

#include "vesk_orb/CorbaTypes.h"
#include "vesk_orb_export.h"

namespace VeskOrb {

VESK_ORB_EXPORT char** allocate_string_buffer(CORBA::ULong n);
VESK_ORB_EXPORT void free_string_buffer(char** buffer) noexcept;
VESK_ORB_EXPORT void reset_strings(char** first, char** last) noexcept;
VESK_ORB_EXPORT void copy_strings(char* const* first, char* const* last, char** out);
VESK_ORB_EXPORT void transfer_strings(char** first, char** last, char** out) noexcept;

// The hooks of SequenceCore for a sequence of strings of charT; only char exists.
template <typename charT>
struct StringSequenceTraits;

template <>
struct StringSequenceTraits<char> {
  typedef char* value_type;
  static char** allocbuf(CORBA::ULong n) { return allocate_string_buffer(n); }
  static void freebuf(char** buffer) noexcept { free_string_buffer(buffer); }
  static void reset(char** first, char** last) noexcept { reset_strings(first, last); }
  static void copy(char* const* first, char* const* last, char** out) {
    copy_strings(first, last, out);
  }
  static void transfer(char** first, char** last, char** out) noexcept {
    transfer_strings(first, last, out);
  }
};

}  // namespace VeskOrb

#endif  // VESK_ORB_STRING_BUFFER_H_
