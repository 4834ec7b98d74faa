// TAO_Var_Var_T<T>: the owning holder of one variable-size struct (a struct with string members).
//
// Ownership. As for a sequence holder (see VarHolder.h): null by default, `= T*` and construction
// from T* take the struct over, copies are deep, copy assignment copies first and deletes the old
// struct after, out() deletes and hands out the emptied pointer, _retn() hands the struct over and
// leaves null. There are no move operations.
//
// Access. operator->, in(), inout() and the conversions to const T&, T& and T*& reach the struct
// without checking for null.
//
// Threads. One object is not shared between threads by itself; separate objects may be used from
// separate threads at once.

#ifndef VESK_ORB_VAR_VAR_H_
#define VESK_ORB_VAR_VAR_H_

#include "vesk_orb/VarHolder.h"

template <typename T>
class TAO_Var_Var_T : public VeskOrb::VarHolder<T> {
 public:
  TAO_Var_Var_T() = default;
  TAO_Var_Var_T(T* p) : VeskOrb::VarHolder<T>(p) {}
  TAO_Var_Var_T(const TAO_Var_Var_T&) = default;
  TAO_Var_Var_T& operator=(const TAO_Var_Var_T&) = default;
  ~TAO_Var_Var_T() = default;

  TAO_Var_Var_T& operator=(T* p) {
    VeskOrb::VarHolder<T>::operator=(p);
    return *this;
  }

  operator T*&() { return this->ptr_; }
};

#endif  // VESK_ORB_VAR_VAR_H_
