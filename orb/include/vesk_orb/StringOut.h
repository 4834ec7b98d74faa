// TAO::String_out<char> (also CORBA::String_out): the holder of a string out-parameter.
//
// Ownership. A String_out refers to the caller's char* and never owns anything. Built on a
// `char*& p` it sets p to null and does not release what p held: releasing an old value is the
// caller's business. Built on a String_var it binds to the holder's out(), which does release the
// holder's string. `= char*` stores that pointer, which the caller then owns; `= const char*`
// stores a fresh copy (null if the copy could not be allocated); `= String_out` stores the other's
// current pointer. No assignment releases the value it overwrites, so assigning an out-holder twice
// leaks the first value. Copies refer to the same pointer; a String_out is passed by value.
// Assigning a String_var to it does not compile.
//
// Threads. One object is not shared between threads by itself; separate objects may be used from
// separate threads at once.

#ifndef VESK_ORB_STRING_OUT_H_
#define VESK_ORB_STRING_OUT_H_

#include "vesk_orb/StringTraits.h"
#include "vesk_orb/StringVar.h"

namespace TAO {

template <typename charT>
class String_out {
 public:
  String_out(charT*& p) : ptr_(p) { ptr_ = nullptr; }
  String_out(String_var<charT>& var) : ptr_(var.out()) {}
  String_out(const String_out& other) : ptr_(other.ptr_) {}

  String_out& operator=(const String_out& other) {
    ptr_ = other.ptr_;
    return *this;
  }
  String_out& operator=(charT* p) {
    ptr_ = p;
    return *this;
  }
  String_out& operator=(const charT* p) {
    ptr_ = VeskOrb::StringTraits<charT>::duplicate(p);
    return *this;
  }

  // An out-holder must not take a String_var's string.
  String_out& operator=(const String_var<charT>&) = delete;

  operator charT*&() { return ptr_; }
  charT*& ptr() { return ptr_; }

 private:
  charT*& ptr_;
};

}  // namespace TAO

namespace CORBA {
typedef TAO::String_out<char> String_out;
}  // namespace CORBA

#endif  // VESK_ORB_STRING_OUT_H_
