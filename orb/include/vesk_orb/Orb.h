// The ORB pieces of the C++ mapping that the interface types are built from, in one include:
// the basic types, the string functions, the string holders, the two unbounded sequences and the
// var and out holders of sequences and structs. Each header states the ownership rules of its
// piece.

#ifndef VESK_ORB_ORB_H_
#define VESK_ORB_ORB_H_

#include "vesk_orb/CorbaString.h"
#include "vesk_orb/CorbaTypes.h"
#include "vesk_orb/OwnedString.h"
#include "vesk_orb/SeqOut.h"
#include "vesk_orb/SeqVar.h"
#include "vesk_orb/StringManager.h"
#include "vesk_orb/StringOut.h"
#include "vesk_orb/StringSequence.h"
#include "vesk_orb/StringVar.h"
#include "vesk_orb/ValueSequence.h"
#include "vesk_orb/VarOut.h"
#include "vesk_orb/VarVar.h"

#endif  // VESK_ORB_ORB_H_
