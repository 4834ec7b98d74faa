// TAO::unbounded_value_sequence<T>: the base of what the IDL compiler makes of a sequence of a
// struct (or of another value type).
//
// State and ownership. A sequence has a length, a maximum, a buffer of T and a release flag saying
// whether it owns the buffer. A default sequence is empty with no buffer and release false; (max)
// allocates max default elements T() and owns them; (max, length, buffer, release) adopts the
// buffer as it is, and with release false never frees it. A buffer adopted with release true must
// come from allocbuf. Every slot of an owned buffer not in use holds T().
//
// length(n) within the maximum moves the length (allocating the buffer if there is none yet).
// Beyond it, the maximum becomes exactly n: a new buffer is allocated, the elements are
// copy-assigned over and an owned old buffer is released. Shrinking an owned buffer resets the
// dropped elements to T(). Copies are deep and keep the source's maximum. There are no move
// operations: a move copies.
//
// operator[] gives T& (const T& on a const sequence); an index at or past the length is the
// caller's fault, checked only by an assertion in debug builds. get_buffer() and the const
// get_buffer() give the buffer, allocating one of maximum() elements T() if there is none (a
// default sequence gets a fresh buffer of no elements, never null) and owning it from then on, so
// release() is true afterwards; get_buffer(true) hands an owned buffer to the caller (who frees it
// with freebuf) and leaves the sequence empty, or returns null when the sequence does not own its
// buffer. replace releases an owned buffer and adopts another. allocbuf(n) makes n elements T()
// with new[] and freebuf destroys them all.
//
// Errors. Allocating a buffer (the const get_buffer() included) throws std::bad_alloc when memory
// runs out, and an exception from T's copy propagates; the sequence is then as it was. A copy of T
// that reports exhaustion without throwing stays unnoticed: a struct's string member copies with
// CORBA::string_dup, which answers null, so a copy or a growth of a filled sequence under
// exhaustion can hold null members (and a growth then loses the old strings with the old buffer).
// This is the mapping's own behaviour; code that must not lose data under exhaustion does not copy
// or grow a filled sequence.
//
// Threads. One object is not shared between threads by itself, not even for const calls (the const
// get_buffer() may allocate); separate objects may be used from separate threads at once.

#ifndef VESK_ORB_VALUE_SEQUENCE_H_
#define VESK_ORB_VALUE_SEQUENCE_H_

#include <algorithm>

#include "vesk_orb/CorbaTypes.h"
#include "vesk_orb/SequenceCore.h"

namespace VeskOrb {

// The hooks of SequenceCore for a sequence of T.
template <typename T>
struct ValueSequenceTraits {
  typedef T value_type;
  static T* allocbuf(CORBA::ULong n) { return new T[n](); }
  static void freebuf(T* buffer) noexcept { delete[] buffer; }
  static void reset(T* first, T* last) { std::fill(first, last, T()); }
  static void copy(const T* first, const T* last, T* out) { std::copy(first, last, out); }
  static void transfer(const T* first, const T* last, T* out) { std::copy(first, last, out); }
};

}  // namespace VeskOrb

namespace TAO {

template <typename T>
class unbounded_value_sequence {
 public:
  typedef T value_type;
  typedef const T const_value_type;
  typedef T& element_type;
  typedef const T& const_element_type;
  typedef T& subscript_type;
  typedef const T& const_subscript_type;

  unbounded_value_sequence() = default;
  explicit unbounded_value_sequence(CORBA::ULong maximum) : core_(maximum) {}
  unbounded_value_sequence(CORBA::ULong maximum, CORBA::ULong length, T* data,
                           CORBA::Boolean release = false)
      : core_(maximum, length, data, release) {}
  unbounded_value_sequence(const unbounded_value_sequence&) = default;
  unbounded_value_sequence& operator=(const unbounded_value_sequence&) = default;
  ~unbounded_value_sequence() = default;

  CORBA::ULong maximum() const { return core_.maximum(); }
  CORBA::ULong length() const { return core_.length(); }
  void length(CORBA::ULong n) { core_.length(n); }
  CORBA::Boolean release() const { return core_.release(); }

  T& operator[](CORBA::ULong i) { return core_.at(i); }
  const T& operator[](CORBA::ULong i) const { return core_.at(i); }

  T* get_buffer(CORBA::Boolean orphan = false) { return core_.get_buffer(orphan); }
  const T* get_buffer() const { return core_.get_buffer(); }
  void replace(CORBA::ULong maximum, CORBA::ULong length, T* data, CORBA::Boolean release = false) {
    core_.replace(maximum, length, data, release);
  }
  void swap(unbounded_value_sequence& other) noexcept { core_.swap(other.core_); }

  static T* allocbuf(CORBA::ULong n) { return Traits::allocbuf(n); }
  static void freebuf(T* buffer) { Traits::freebuf(buffer); }

 private:
  typedef VeskOrb::ValueSequenceTraits<T> Traits;

  VeskOrb::SequenceCore<Traits> core_;
};

}  // namespace TAO

#endif  // VESK_ORB_VALUE_SEQUENCE_H_
