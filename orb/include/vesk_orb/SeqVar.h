// TAO_Seq_Var_Base_T<T> and TAO_VarSeq_Var_T<T>: the owning holders of a sequence. The X_var of a
// sequence of variable-size elements (strings, structs holding strings) is TAO_VarSeq_Var_T<X>.
//
// Ownership. The holder owns the sequence it points to and deletes it when it dies or is given
// another (see VarHolder.h): null by default, `= T*` and construction from T* take the sequence
// over, copies are deep (the sequence's own copy rules apply), copy assignment copies first and
// deletes the old sequence after. out() deletes the held sequence and hands out the emptied
// pointer; _retn() hands the sequence over and leaves null. There are no move operations.
//
// Access. operator->, in(), inout() and the conversions to const T&, T& and (for the
// variable-size kind) T*& reach the sequence without checking for null. operator[] gives
// T::subscript_type, or T::const_subscript_type on a const holder.
//
// Threads. One object is not shared between threads by itself; separate objects may be used from
// separate threads at once.

#ifndef VESK_ORB_SEQ_VAR_H_
#define VESK_ORB_SEQ_VAR_H_

#include "vesk_orb/CorbaTypes.h"
#include "vesk_orb/VarHolder.h"

template <typename T>
class TAO_Seq_Var_Base_T : public VeskOrb::VarHolder<T> {
 public:
  TAO_Seq_Var_Base_T() = default;
  TAO_Seq_Var_Base_T(T* p) : VeskOrb::VarHolder<T>(p) {}
  TAO_Seq_Var_Base_T(const TAO_Seq_Var_Base_T&) = default;
  TAO_Seq_Var_Base_T& operator=(const TAO_Seq_Var_Base_T&) = default;
  ~TAO_Seq_Var_Base_T() = default;

  TAO_Seq_Var_Base_T& operator=(T* p) {
    VeskOrb::VarHolder<T>::operator=(p);
    return *this;
  }
};

template <typename T>
class TAO_VarSeq_Var_T : public TAO_Seq_Var_Base_T<T> {
 public:
  TAO_VarSeq_Var_T() = default;
  TAO_VarSeq_Var_T(T* p) : TAO_Seq_Var_Base_T<T>(p) {}
  TAO_VarSeq_Var_T(const TAO_VarSeq_Var_T&) = default;
  TAO_VarSeq_Var_T& operator=(const TAO_VarSeq_Var_T&) = default;
  ~TAO_VarSeq_Var_T() = default;

  TAO_VarSeq_Var_T& operator=(T* p) {
    VeskOrb::VarHolder<T>::operator=(p);
    return *this;
  }

  operator T*&() { return this->ptr_; }

  typename T::subscript_type operator[](CORBA::ULong i) { return (*this->ptr_)[i]; }
  typename T::const_subscript_type operator[](CORBA::ULong i) const {
    return static_cast<const T&>(*this->ptr_)[i];
  }
};

#endif  // VESK_ORB_SEQ_VAR_H_
