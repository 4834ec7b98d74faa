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

#include "vesk_orb/StringTraits.h"
#include "vesk_orb/StringVar.h"

namespace TAO {

template <typename charT>
class String_Manager_T {
 public:
  String_Manager_T() : ptr_(Traits::empty()) {}
  String_Manager_T(const charT* p) : ptr_(Traits::duplicate(p)) {}
  String_Manager_T(const String_Manager_T& other) : ptr_(Traits::duplicate(other.ptr_)) {}
  ~String_Manager_T() { Traits::release(ptr_); }

  String_Manager_T& operator=(charT* p) {
    Traits::release(ptr_);
    ptr_ = p;
    return *this;
  }
  String_Manager_T& operator=(const charT* p) { return keep(Traits::duplicate(p)); }
  String_Manager_T& operator=(const String_var<charT>& var) {
    return keep(Traits::duplicate(var.in()));
  }
  String_Manager_T& operator=(const String_Manager_T& other) {
    return keep(Traits::duplicate(other.ptr_));
  }

  operator const charT*() const { return ptr_; }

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

  String_Manager_T& keep(charT* copy) {
    Traits::release(ptr_);
    ptr_ = copy;
    return *this;
  }

  charT* ptr_;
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
