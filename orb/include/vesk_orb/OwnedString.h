// VeskOrb::OwnedString<charT>: the owned string pointer that String_var and String_Manager share.
// It releases its string when it dies or takes another, and gives the accessors both holders have:
// in(), inout(), out() (releases and leaves null) and _retn() (hands the string over, leaves null).
// The holders decide what they start with and how they are constructed, copied and assigned.
//
// Threads. One object is not shared between threads by itself; separate objects may be used from
// separate threads at once.

#ifndef VESK_ORB_OWNED_STRING_H_
#define VESK_ORB_OWNED_STRING_H_

#include "vesk_orb/StringTraits.h"

namespace VeskOrb {

template <typename charT>
class OwnedString {
 public:
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;

  const charT* in() const { return ptr_; }
  charT*& inout() { return ptr_; }
  charT*& out() {
    Traits::release(ptr_);
    ptr_ = nullptr;
    return ptr_;
  }
  charT* _retn() {
    charT* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

 protected:
  typedef StringTraits<charT> Traits;

  explicit OwnedString(charT* p) : ptr_(p) {}
  ~OwnedString() { Traits::release(ptr_); }

  // Releases the string held and takes p over, without comparing the two: the caller makes any
  // copy first, which is what makes copying assignments safe against self-assignment.
  void adopt(charT* p) {
    Traits::release(ptr_);
    ptr_ = p;
  }

  charT* ptr_;
};

}  // namespace VeskOrb

#endif  // VESK_ORB_OWNED_STRING_H_
