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
#include "vesk_orb/OwnedString.h"
#include "vesk_orb/StringTraits.h"

namespace TAO {

template <typename charT>
class String_var : public VeskOrb::OwnedString<charT> {
 public:
  typedef charT character_type;

  String_var() : Owned(nullptr) {}
  String_var(charT* p) : Owned(p) {}
  String_var(const charT* p) : Owned(Traits::duplicate(p)) {}
  String_var(const String_var& other) : Owned(Traits::duplicate(other.ptr_)) {}

  String_var& operator=(charT* p) {
    this->adopt(p);
    return *this;
  }
  String_var& operator=(const charT* p) {
    this->adopt(Traits::duplicate(p));
    return *this;
  }
  String_var& operator=(const String_var& other) {
    this->adopt(Traits::duplicate(other.ptr_));
    return *this;
  }

  operator const charT*() const { return this->ptr_; }
  operator charT*&() { return this->ptr_; }

  charT operator[](CORBA::ULong index) const { return this->ptr_[index]; }
  charT& operator[](CORBA::ULong index) { return this->ptr_[index]; }

 private:
  typedef VeskOrb::OwnedString<charT> Owned;
  typedef typename Owned::Traits Traits;
};

}  // namespace TAO

namespace CORBA {
typedef TAO::String_var<char> String_var;
}  // namespace CORBA

#endif  // VESK_ORB_STRING_VAR_H_
