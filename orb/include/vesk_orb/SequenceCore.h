// VeskOrb::SequenceCore<Traits>: the length, maximum, buffer and release-flag rules that both
// unbounded sequences share. The public sequences wrap it; callers never name it.
//
// State. A core is either empty (length 0, maximum 0, no buffer, release false) or has a buffer of
// `maximum` slots of which the first `length` are in use. The release flag says whether the core
// owns the buffer and the elements in it; a core that allocates a buffer owns it. Every slot of a
// buffer the core owns holds a default element whenever it is not in use.
//
// Growth. length(n) within the maximum only moves the length (allocating the buffer first when
// there is none). Beyond the maximum it allocates exactly n slots, carries the elements over and
// releases the old buffer if it owned it; with a buffer it does not own it copies the elements and
// leaves the caller's buffer alone. Shrinking an owned buffer releases the dropped elements and
// resets them to defaults. If an allocation throws std::bad_alloc, the core is as it was.
//
// Buffers. get_buffer() and the const get_buffer() alike allocate a buffer of `maximum` default
// slots when there is none (on an empty core, a fresh buffer of no slots, never null), and the core
// owns it from then on; the buffer and the release flag are mutable so that the const form can.
// get_buffer(true) hands an owned buffer to the caller and leaves the core empty, or returns null
// when the core does not own its buffer.
//
// Copies are deep: a copy owns a buffer of the source's maximum holding copies of the used
// elements, or is empty when the source has no buffer or a maximum of 0. There are no move
// operations: a move copies. Indexing past the length is the caller's fault and is caught only by
// an assertion in debug builds.
//
// Traits supplies value_type and: allocbuf(n) (n default slots; throws std::bad_alloc),
// freebuf(buffer) (releases every slot, then the buffer; null is allowed), reset(first, last)
// (releases and defaults a range), copy(first, last, out) (deep copies into default slots; may
// throw) and transfer(first, last, out) (carries the elements of an owned buffer into default
// slots; if it throws, the source is untouched).
//
// Threads. One object is not shared between threads by itself, not even for const calls (the const
// get_buffer() may allocate); separate objects may be used from separate threads at once.

#ifndef VESK_ORB_SEQUENCE_CORE_H_
#define VESK_ORB_SEQUENCE_CORE_H_

#include <cassert>
#include <memory>
#include <utility>

#include "vesk_orb/CorbaTypes.h"

namespace VeskOrb {

template <typename Traits>
class SequenceCore {
 public:
  typedef typename Traits::value_type value_type;

  SequenceCore() noexcept : maximum_(0), length_(0), buffer_(nullptr), release_(false) {}
  explicit SequenceCore(CORBA::ULong maximum)
      : maximum_(maximum), length_(0), buffer_(Traits::allocbuf(maximum)), release_(true) {}
  SequenceCore(CORBA::ULong maximum, CORBA::ULong length, value_type* buffer,
               CORBA::Boolean release) noexcept
      : maximum_(maximum), length_(length), buffer_(buffer), release_(release) {
    assert(length <= maximum);
  }
  SequenceCore(const SequenceCore& other) : SequenceCore() {
    if (other.buffer_ == nullptr || other.maximum_ == 0) return;
    Buffer fresh(Traits::allocbuf(other.maximum_));
    Traits::copy(other.buffer_, other.buffer_ + other.length_, fresh.get());
    maximum_ = other.maximum_;
    length_ = other.length_;
    buffer_ = fresh.release();
    release_ = true;
  }
  SequenceCore& operator=(const SequenceCore& other) {
    SequenceCore copy(other);
    swap(copy);
    return *this;
  }
  ~SequenceCore() {
    if (release_) Traits::freebuf(buffer_);
  }

  CORBA::ULong maximum() const { return maximum_; }
  CORBA::ULong length() const { return length_; }
  CORBA::Boolean release() const { return release_; }

  void length(CORBA::ULong n) {
    if (n > maximum_) {
      grow(n);
      return;
    }
    if (buffer_ == nullptr) {
      own_buffer();
    } else if (n < length_ && release_) {
      Traits::reset(buffer_ + n, buffer_ + length_);
    }
    length_ = n;
  }

  value_type& at(CORBA::ULong i) {
    assert(i < length_);
    return buffer_[i];
  }
  const value_type& at(CORBA::ULong i) const {
    assert(i < length_);
    return buffer_[i];
  }

  value_type* get_buffer(CORBA::Boolean orphan) {
    if (orphan) return orphan_buffer();
    return own_buffer();
  }
  const value_type* get_buffer() const { return own_buffer(); }

  void replace(CORBA::ULong maximum, CORBA::ULong length, value_type* buffer,
               CORBA::Boolean release) {
    assert(length <= maximum);
    if (release_ && buffer != buffer_) Traits::freebuf(buffer_);
    maximum_ = maximum;
    length_ = length;
    buffer_ = buffer;
    release_ = release;
  }

  void swap(SequenceCore& other) noexcept {
    std::swap(maximum_, other.maximum_);
    std::swap(length_, other.length_);
    std::swap(buffer_, other.buffer_);
    std::swap(release_, other.release_);
  }

 private:
  struct FreeBuffer {
    void operator()(value_type* buffer) const noexcept { Traits::freebuf(buffer); }
  };
  typedef std::unique_ptr<value_type[], FreeBuffer> Buffer;

  void grow(CORBA::ULong n) {
    Buffer fresh(Traits::allocbuf(n));
    if (buffer_ != nullptr) {
      if (release_) {
        Traits::transfer(buffer_, buffer_ + length_, fresh.get());
      } else {
        Traits::copy(buffer_, buffer_ + length_, fresh.get());
      }
    }
    if (release_) Traits::freebuf(buffer_);
    maximum_ = n;
    length_ = n;
    buffer_ = fresh.release();
    release_ = true;
  }

  // The buffer, allocated first when there is none; allocbuf throws before anything changes.
  value_type* own_buffer() const {
    if (buffer_ == nullptr) {
      buffer_ = Traits::allocbuf(maximum_);
      release_ = true;
    }
    return buffer_;
  }

  value_type* orphan_buffer() {
    if (!release_) return nullptr;
    value_type* buffer = buffer_;
    maximum_ = 0;
    length_ = 0;
    buffer_ = nullptr;
    release_ = false;
    return buffer;
  }

  CORBA::ULong maximum_;
  CORBA::ULong length_;
  mutable value_type* buffer_;
  mutable CORBA::Boolean release_;
};

}  // namespace VeskOrb

#endif  // VESK_ORB_SEQUENCE_CORE_H_
