// The element proxies that a string sequence's operator[] returns.
//
// StringElement refers to one slot of a sequence and carries the sequence's release flag. When
// the flag is true the slot owns its string, so every assignment releases the string it replaces;
// when it is false the slot belongs to the caller and nothing is released. `= char*` takes the
// pointer over without copying and without comparing pointers; `= const char*` (a string literal
// binds here), `= String_var`, `= String_Manager` and `=` another element store a fresh copy and
// only then release. It converts to const char* only; inout() reaches the slot itself, out()
// releases the string (when the flag is true) and gives a String_out that nulls the slot, and
// _retn() hands the string to the caller and leaves the shared empty string in the slot.
//
// StringConstElement is the read-only view of a const sequence's element. A proxy is valid only
// while its sequence keeps its buffer: length changes beyond the maximum, replace and swap end it.
//
// Threads. One object is not shared between threads by itself; separate objects may be used from
// separate threads at once.

#ifndef VESK_ORB_STRING_ELEMENT_H_
#define VESK_ORB_STRING_ELEMENT_H_

#include "vesk_orb/CorbaTypes.h"
#include "vesk_orb/StringManager.h"
#include "vesk_orb/StringOut.h"
#include "vesk_orb/StringTraits.h"
#include "vesk_orb/StringVar.h"

namespace VeskOrb {

template <typename charT>
class StringElement {
 public:
  StringElement(charT*& slot, CORBA::Boolean release) : slot_(slot), release_(release) {}
  StringElement(const StringElement&) = default;

  StringElement& operator=(charT* p) { return store(p); }
  StringElement& operator=(const charT* p) { return store(Traits::duplicate(p)); }
  StringElement& operator=(const TAO::String_var<charT>& var) {
    return store(Traits::duplicate(var.in()));
  }
  StringElement& operator=(const TAO::String_Manager_T<charT>& member) {
    return store(Traits::duplicate(member.in()));
  }
  StringElement& operator=(const StringElement& other) {
    return store(Traits::duplicate(other.slot_));
  }

  operator const charT*() const { return slot_; }

  const charT* in() const { return slot_; }
  charT*& inout() { return slot_; }
  TAO::String_out<charT> out() {
    if (release_) Traits::release(slot_);
    return TAO::String_out<charT>(slot_);
  }
  charT* _retn() {
    charT* p = slot_;
    slot_ = Traits::empty();
    return p;
  }

 private:
  typedef StringTraits<charT> Traits;

  StringElement& store(charT* p) {
    if (release_) Traits::release(slot_);
    slot_ = p;
    return *this;
  }

  charT*& slot_;
  CORBA::Boolean release_;
};

template <typename charT>
class StringConstElement {
 public:
  explicit StringConstElement(const charT* value) : value_(value) {}

  operator const charT*() const { return value_; }
  const charT* in() const { return value_; }

 private:
  const charT* value_;
};

}  // namespace VeskOrb

#endif  // VESK_ORB_STRING_ELEMENT_H_
