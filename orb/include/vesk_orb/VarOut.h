// TAO_Out_T<T>: the holder of a variable-size struct out-parameter. T must provide T::_var_type,
// as every IDL-generated struct does.
//
// Ownership. The holder refers to the caller's T* and never owns anything. Built on a `T*& p` it
// sets p to null and does not delete what p pointed to. Built on a T::_var_type it binds to the
// var's out(), which deletes the var's struct. `= T*` stores the pointer, deleting nothing; the
// caller owns the struct from then on. `= TAO_Out_T` stores the other's current pointer. Copies
// refer to the same pointer; the holder is passed by value. Assigning a var holder to it does not
// compile.
//
// Access. operator T*&, ptr() and operator-> reach the pointer without checking for null.
//
// Threads. One object is not shared between threads by itself; separate objects may be used from
// separate threads at once.

#ifndef VESK_ORB_VAR_OUT_H_
#define VESK_ORB_VAR_OUT_H_

template <typename T>
class TAO_Out_T {
 public:
  typedef typename T::_var_type T_var;

  TAO_Out_T(T*& p) : ptr_(p) { ptr_ = nullptr; }
  TAO_Out_T(T_var& var) : ptr_(var.out()) {}
  TAO_Out_T(const TAO_Out_T& other) : ptr_(other.ptr_) {}

  TAO_Out_T& operator=(const TAO_Out_T& other) {
    ptr_ = other.ptr_;
    return *this;
  }
  TAO_Out_T& operator=(T* p) {
    ptr_ = p;
    return *this;
  }

  // An out-holder must not take a var holder's struct.
  TAO_Out_T& operator=(const T_var&) = delete;

  operator T*&() { return ptr_; }
  T*& ptr() { return ptr_; }
  T* operator->() { return ptr_; }

 private:
  T*& ptr_;
};

#endif  // VESK_ORB_VAR_OUT_H_
