// TAO::String_var<char> (also CORBA::String_var): the owning holder of one string.
//
// Ownership. A String_var owns the string it holds and releases it with CORBA::string_free when it
// dies or is given another. It starts null, not "". Given a char* (construction or assignment) it
// takes that pointer over; given a const char* or another String_var it keeps a copy. Assigning a
// char* releases the old string first without comparing pointers, so `v = v.inout()` leaves v
// holding a released string: that is the caller's fault. Copying assignments make the copy before
// they release, so self-assignment is safe. A failed copy leaves the holder null.
//
// out() releases the held string and hands out the emptied pointer to be filled; _retn() hands
// the string to the caller, who then owns it, and leaves the holder null. There are no move
// operations: a move copies.
//
// Threads. One holder is not shared between threads; separate holders may be used at once.

#ifndef VESK_ORB_STRING_VAR_H_
#define VESK_ORB_STRING_VAR_H_

#include "vesk_orb/CorbaTypes.h"
#include "vesk_orb/StringTraits.h"

namespace TAO {

template <typename charT>
class String_var {
 public:
  typedef charT character_type;

  String_var() : ptr_(nullptr) {}
  String_var(charT* p) : ptr_(p) {}
  String_var(const charT* p) : ptr_(Traits::duplicate(p)) {}
  String_var(const String_var& other) : ptr_(Traits::duplicate(other.ptr_)) {}
  ~String_var() { Traits::release(ptr_); }

  String_var& operator=(charT* p) {
    Traits::release(ptr_);
    ptr_ = p;
    return *this;
  }
  String_var& operator=(const charT* p) { return keep(Traits::duplicate(p)); }
  String_var& operator=(const String_var& other) { return keep(Traits::duplicate(other.ptr_)); }

  operator const charT*() const { return ptr_; }
  operator charT*&() { return ptr_; }

  charT operator[](CORBA::ULong index) const { return ptr_[index]; }
  charT& operator[](CORBA::ULong index) { return ptr_[index]; }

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

 private:
  typedef VeskOrb::StringTraits<charT> Traits;

  String_var& keep(charT* copy) {
    Traits::release(ptr_);
    ptr_ = copy;
    return *this;
  }

  charT* ptr_;
};

}  // namespace TAO

namespace CORBA {
typedef TAO::String_var<char> String_var;
}  // namespace CORBA

#endif  // VESK_ORB_STRING_VAR_H_
