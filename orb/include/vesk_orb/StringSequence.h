// TAO::unbounded_basic_string_sequence<char>: the base of what the IDL compiler makes of
// sequence<string>.
//
// State and ownership. A sequence has a length, a maximum, a buffer and a release flag saying
// whether it owns the buffer and the strings in it. A default sequence is empty with no buffer and
// release false; (max) allocates max slots and owns them; (max, length, buffer, release) adopts the
// buffer as it is, and with release false never frees the buffer or its strings. A buffer adopted
// with release true must come from allocbuf. Every slot of an owned buffer not in use holds the
// shared empty string; a new element is always "", never null.
//
// length(n) within the maximum moves the length (allocating the buffer if there is none yet).
// Beyond it, the maximum becomes exactly n: a new buffer is allocated, the strings are moved over
// without being copied (copied, when the old buffer is not owned) and an owned old buffer is
// released. Shrinking an owned buffer releases the dropped strings and leaves "" in their slots.
// Copies are deep and keep the source's maximum. There are no move operations: a move copies.
//
// operator[] gives a proxy bound to the slot and the release flag (see StringElement.h); an index
// at or past the length is the caller's fault, checked only by an assertion in debug builds.
// get_buffer() and the const get_buffer() give the buffer, allocating one of maximum() slots of ""
// if there is none (a default sequence gets a fresh buffer of no slots, never null) and owning it
// from then on, so release() is true afterwards; get_buffer(true) hands an owned buffer to the
// caller (who frees it with freebuf) and leaves the sequence empty, or returns null when the
// sequence does not own its buffer. replace releases an owned buffer and adopts another.
// allocbuf(n) makes n slots of "" and freebuf releases every string of such a buffer, then the
// buffer.
//
// Errors. Allocating a buffer (the const get_buffer() included), or a copy of a string while
// copying or growing, throws std::bad_alloc when memory runs out; the sequence is then as it was.
//
// Threads. One object is not shared between threads by itself, not even for const calls (the const
// get_buffer() may allocate); separate objects may be used from separate threads at once.

#ifndef VESK_ORB_STRING_SEQUENCE_H_
#define VESK_ORB_STRING_SEQUENCE_H_

#include "vesk_orb/CorbaTypes.h"
#include "vesk_orb/SequenceCore.h"
#include "vesk_orb/StringBuffer.h"
#include "vesk_orb/StringElement.h"

namespace TAO {

template <typename charT>
class unbounded_basic_string_sequence {
 public:
  typedef charT character_type;
  typedef charT* value_type;
  typedef const charT* const_value_type;
  typedef VeskOrb::StringElement<charT> element_type;
  typedef VeskOrb::StringConstElement<charT> const_element_type;
  typedef element_type subscript_type;
  typedef const_value_type const_subscript_type;

  unbounded_basic_string_sequence() = default;
  explicit unbounded_basic_string_sequence(CORBA::ULong maximum) : core_(maximum) {}
  unbounded_basic_string_sequence(CORBA::ULong maximum, CORBA::ULong length, value_type* data,
                                  CORBA::Boolean release = false)
      : core_(maximum, length, data, release) {}
  unbounded_basic_string_sequence(const unbounded_basic_string_sequence&) = default;
  unbounded_basic_string_sequence& operator=(const unbounded_basic_string_sequence&) = default;
  ~unbounded_basic_string_sequence() = default;

  CORBA::ULong maximum() const { return core_.maximum(); }
  CORBA::ULong length() const { return core_.length(); }
  void length(CORBA::ULong n) { core_.length(n); }
  CORBA::Boolean release() const { return core_.release(); }

  element_type operator[](CORBA::ULong i) { return element_type(core_.at(i), core_.release()); }
  const_element_type operator[](CORBA::ULong i) const { return const_element_type(core_.at(i)); }

  value_type* get_buffer(CORBA::Boolean orphan = false) { return core_.get_buffer(orphan); }
  const const_value_type* get_buffer() const { return core_.get_buffer(); }
  void replace(CORBA::ULong maximum, CORBA::ULong length, value_type* data,
               CORBA::Boolean release = false) {
    core_.replace(maximum, length, data, release);
  }
  void swap(unbounded_basic_string_sequence& other) noexcept { core_.swap(other.core_); }

  static value_type* allocbuf(CORBA::ULong n) { return Traits::allocbuf(n); }
  static void freebuf(value_type* buffer) { Traits::freebuf(buffer); }

 private:
  typedef VeskOrb::StringSequenceTraits<charT> Traits;

  VeskOrb::SequenceCore<Traits> core_;
};

}  // namespace TAO

#endif  // VESK_ORB_STRING_SEQUENCE_H_
