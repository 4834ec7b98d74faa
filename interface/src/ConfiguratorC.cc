/*
 * Defines the constructors and destructors of both sequence types out of line, leaving allocation,
 * copying and release to their base sequences.
 */
#include "ConfiguratorC.h"

namespace Veskcommon {

StringSeq::StringSeq() = default;

StringSeq::StringSeq(CORBA::ULong max) : TAO::unbounded_basic_string_sequence<char>(max) {}

// With release true, buffer must come from the string-buffer allocator, since freeing relies on
// the size it recorded.
StringSeq::StringSeq(CORBA::ULong max, CORBA::ULong length, CORBA::Char** buffer,
                     CORBA::Boolean release)
    : TAO::unbounded_basic_string_sequence<char>(max, length, buffer, release) {}

StringSeq::StringSeq(const StringSeq& seq) : TAO::unbounded_basic_string_sequence<char>(seq) {}

StringSeq::~StringSeq() = default;

ParamList::ParamList() = default;

ParamList::ParamList(CORBA::ULong max) : TAO::unbounded_value_sequence<Param>(max) {}

ParamList::ParamList(CORBA::ULong max, CORBA::ULong length, Param* buffer, CORBA::Boolean release)
    : TAO::unbounded_value_sequence<Param>(max, length, buffer, release) {}

// Without the base initializer this would still compile but yield an empty list.
ParamList::ParamList(const ParamList& seq) : TAO::unbounded_value_sequence<Param>(seq) {}

ParamList::~ParamList() = default;

}  // namespace Veskcommon
