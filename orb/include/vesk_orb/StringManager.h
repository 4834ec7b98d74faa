// TAO::String_Manager (TAO::String_Manager_T<char>): the type of a string member of a struct.
//
// Ownership. A String_Manager owns its string and releases it when it dies or is given another. A
// default-constructed one holds the shared empty string, never null. Construction always copies:
// there is no constructor from char*, so `String_Manager m(p)` with a char* p keeps a copy and p
// stays the caller's. Assignment differs: `= char*` releases the old string and takes the pointer
// over (without comparing pointers, as String_var does); `= const char*`, `= String_var` and
// `= String_Manager` copy first, then release, so self-assignment is safe. A failed copy leaves the
// member null.
//
// It converts to const char* only. out() releases the string and leaves the member null, _retn()
// hands the string over and leaves it null (not ""); both are for code that refills the member at
// once. operator< and operator> compare the texts with strcmp; neither side may be null. There are
// no move operations: a move copies.
//
// Threads. One object is not shared between threads by itself; separate objects may be used from
// separate threads at once.

#ifndef VESK_ORB_STRING_MANAGER_H_
#define VESK_ORB_STRING_MANAGER_H_

#include "vesk_orb/OwnedString.h"
#include "vesk_orb/StringTraits.h"
#include "vesk_orb/StringVar.h"

namespace TAO {

template <typename charT>
class String_Manager_T : public VeskOrb::OwnedString<charT> {
 public:
  String_Manager_T() : Owned(Traits::empty()) {}
  String_Manager_T(const charT* p) : Owned(Traits::duplicate(p)) {}
  String_Manager_T(const String_Manager_T& other) : Owned(Traits::duplicate(other.ptr_)) {}

  String_Manager_T& operator=(charT* p) {
    this->adopt(p);
    return *this;
  }
  String_Manager_T& operator=(const charT* p) {
    this->adopt(Traits::duplicate(p));
    return *this;
  }
  String_Manager_T& operator=(const String_var<charT>& var) {
    this->adopt(Traits::duplicate(var.in()));
    return *this;
  }
  String_Manager_T& operator=(const String_Manager_T& other) {
    this->adopt(Traits::duplicate(other.ptr_));
    return *this;
  }

  operator const charT*() const { return this->ptr_; }

 private:
  typedef VeskOrb::OwnedString<charT> Owned;
  typedef typename Owned::Traits Traits;
};

template <typename charT>
bool operator<(const String_Manager_T<charT>& lhs, const String_Manager_T<charT>& rhs) {
  return VeskOrb::StringTraits<charT>::compare(lhs.in(), rhs.in()) < 0;
}

template <typename charT>
bool operator>(const String_Manager_T<charT>& lhs, const String_Manager_T<charT>& rhs) {
  return VeskOrb::StringTraits<charT>::compare(lhs.in(), rhs.in()) > 0;
}

typedef String_Manager_T<char> String_Manager;

}  // namespace TAO

#endif  // VESK_ORB_STRING_MANAGER_H_
