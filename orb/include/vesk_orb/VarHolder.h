// VeskOrb::VarHolder<T>: the owning pointer that the var holders of sequences and structs share.
//
// Ownership. A holder owns the object it points to and deletes it when it dies or is given
// another. It starts null. From a T* it takes the object over; copying it copies the object (a
// null holder copies to null). `= T*` deletes the old object and takes the new one; copy
// assignment copies first and deletes the old object after, so self-assignment is safe. There are
// no move operations: a move copies. in(), inout(), operator-> and the conversions to T& do not
// check for null; out() deletes the object and hands out the emptied pointer to be filled;
// _retn() hands the object to the caller and leaves the holder null.
//
// Errors. A copy that cannot be allocated throws std::bad_alloc and leaves the holder as it was.
//
// Threads. One object is not shared between threads by itself; separate objects may be used from
// separate threads at once.

#ifndef VESK_ORB_VAR_HOLDER_H_
#define VESK_ORB_VAR_HOLDER_H_

namespace VeskOrb {

template <typename T>
class VarHolder {
 public:
  VarHolder() : ptr_(nullptr) {}
  VarHolder(T* p) : ptr_(p) {}
  VarHolder(const VarHolder& other) : ptr_(copy_of(other.ptr_)) {}
  ~VarHolder() { delete ptr_; }

  VarHolder& operator=(T* p) {
    delete ptr_;
    ptr_ = p;
    return *this;
  }
  VarHolder& operator=(const VarHolder& other) {
    T* copy = copy_of(other.ptr_);
    delete ptr_;
    ptr_ = copy;
    return *this;
  }

  T* operator->() { return ptr_; }
  const T* operator->() const { return ptr_; }
  operator const T&() const { return *ptr_; }
  operator T&() { return *ptr_; }

  const T& in() const { return *ptr_; }
  T& inout() { return *ptr_; }
  T*& out() {
    delete ptr_;
    ptr_ = nullptr;
    return ptr_;
  }
  T* _retn() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  T* ptr() const { return ptr_; }

 protected:
  T* ptr_;

 private:
  static T* copy_of(const T* p) { return p == nullptr ? nullptr : new T(*p); }
};

}  // namespace VeskOrb

#endif  // VESK_ORB_VAR_HOLDER_H_
