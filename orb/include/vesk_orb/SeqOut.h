// TAO_Seq_Out_T<T>: the holder of a sequence out-parameter. T must provide T::_var_type and
// T::subscript_type, as every IDL-generated sequence class does.
//
// Ownership. The holder refers to the caller's T* and never owns anything. Built on a `T*& p` it
// sets p to null and does not delete what p pointed to: that is the caller's business. Built on a
// T::_var_type it binds to the var's out(), which deletes the var's sequence. `= T*` stores the
// pointer, deleting nothing; the caller owns the sequence from then on. `= TAO_Seq_Out_T` stores
// the other's current pointer. Copies refer to the same pointer; the holder is passed by value.
// Assigning a var holder to it does not compile.
//
// Access. operator T*&, ptr() and operator-> reach the pointer; operator[] is element i of the
// pointed-to sequence. None checks for null.
//
// Threads. One object is not shared between threads by itself; separate objects may be used from
// separate threads at once.

#ifndef VESK_ORB_SEQ_OUT_H_
#define VESK_ORB_SEQ_OUT_H_

#include "vesk_orb/CorbaTypes.h"

template <typename T>
class TAO_Seq_Out_T {
 public:
  typedef typename T::_var_type T_var;

  TAO_Seq_Out_T(T*& p) : ptr_(p) { ptr_ = nullptr; }
  TAO_Seq_Out_T(T_var& var) : ptr_(var.out()) {}
  TAO_Seq_Out_T(const TAO_Seq_Out_T& other) : ptr_(other.ptr_) {}

  TAO_Seq_Out_T& operator=(const TAO_Seq_Out_T& other) {
    ptr_ = other.ptr_;
    return *this;
  }
  TAO_Seq_Out_T& operator=(T* p) {
    ptr_ = p;
    return *this;
  }

  // An out-holder must not take a var holder's sequence.
  TAO_Seq_Out_T& operator=(const T_var&) = delete;

  operator T*&() { return ptr_; }
  T*& ptr() { return ptr_; }
  T* operator->() { return ptr_; }
  typename T::subscript_type operator[](CORBA::ULong i) { return (*ptr_)[i]; }

 private:
  T*& ptr_;
};

#endif  // VESK_ORB_SEQ_OUT_H_
