// The C++ mapping of the types of Configurator.idl, which is their one source of truth: this
// header and ConfiguratorC.cc are written by hand exactly as an IDL compiler generates them and
// must follow every change of the IDL. The name is the one a generator gives the header, so
// `#include "ConfiguratorC.h"` works the same against generated stubs. It includes the ORB pieces,
// so a consumer has the string functions and every holder from this header alone.
//
// Types. StringSeq (sequence<string>) and ParamList (sequence<Param>) are classes derived from the
// unbounded sequences and follow their ownership rules (StringSequence.h, ValueSequence.h): a new
// element is "" or Param(), copies are deep, there are no move operations. Param's members are
// String_Managers, so a default Param holds two shared empty strings. Each type has its _var
// (owning) and _out (out-parameter) holder, also reachable as T::_var_type and T::_out_type.
//
// Threads. No object of these types is shared between threads by itself; separate objects may be
// used from separate threads at once.

#ifndef VESKCOMMON_CONFIGURATORC_H_
#define VESKCOMMON_CONFIGURATORC_H_

#include "vesk_interface_export.h"
#include "vesk_orb/Orb.h"

namespace Veskcommon {

class StringSeq;
typedef TAO_VarSeq_Var_T<StringSeq> StringSeq_var;
typedef TAO_Seq_Out_T<StringSeq> StringSeq_out;

class VESK_INTERFACE_EXPORT StringSeq : public TAO::unbounded_basic_string_sequence<char> {
 public:
  typedef StringSeq_var _var_type;
  typedef StringSeq_out _out_type;

  StringSeq();
  StringSeq(CORBA::ULong max);
  StringSeq(CORBA::ULong max, CORBA::ULong length, CORBA::Char** buffer,
            CORBA::Boolean release = false);
  StringSeq(const StringSeq& seq);
  virtual ~StringSeq();

  // The implicit deep copy, declared so that assigning stays warning-free.
  StringSeq& operator=(const StringSeq&) = default;
};

struct Param;
typedef TAO_Var_Var_T<Param> Param_var;
typedef TAO_Out_T<Param> Param_out;

struct Param {
  typedef Param_var _var_type;
  typedef Param_out _out_type;

  TAO::String_Manager name;
  TAO::String_Manager value;
};

class ParamList;
typedef TAO_VarSeq_Var_T<ParamList> ParamList_var;
typedef TAO_Seq_Out_T<ParamList> ParamList_out;

class VESK_INTERFACE_EXPORT ParamList : public TAO::unbounded_value_sequence<Param> {
 public:
  typedef ParamList_var _var_type;
  typedef ParamList_out _out_type;

  ParamList();
  ParamList(CORBA::ULong max);
  ParamList(CORBA::ULong max, CORBA::ULong length, Param* buffer, CORBA::Boolean release = false);
  ParamList(const ParamList& seq);
  virtual ~ParamList();

  // The implicit deep copy, declared so that assigning stays warning-free.
  ParamList& operator=(const ParamList&) = default;
};

}  // namespace Veskcommon

#endif  // VESKCOMMON_CONFIGURATORC_H_
