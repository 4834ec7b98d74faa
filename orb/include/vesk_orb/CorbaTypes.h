// The basic types of the C++ mapping that the ORB pieces and the interface types are written in.
// They are plain aliases: CORBA::Char is char, CORBA::ULong a 32-bit unsigned integer and
// CORBA::Boolean is bool, so values convert to and from the built-in types without casts.

#ifndef VESK_ORB_CORBA_TYPES_H_
#define VESK_ORB_CORBA_TYPES_H_

#include <cstdint>

namespace CORBA {

typedef char Char;
typedef std::uint32_t ULong;
typedef bool Boolean;

}  // namespace CORBA

#endif  // VESK_ORB_CORBA_TYPES_H_
