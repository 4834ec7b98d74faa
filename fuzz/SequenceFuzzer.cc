// Fuzzes the interface's sequences, StringSeq and ParamList, against a model: a std::vector of
// std::string (or of name and value pairs). The first byte picks the sequence type; the rest is a
// program of operations on two sequences of that type: length changes, element assignments (by
// char*, by const char*, from a String_var, from another element or record), _retn, copy
// construction, copy assignment (self-assignment included), swap, get_buffer(true) with replace,
// and a view that adopts the buffer without owning it and then grows.
//
// After every operation each sequence matches its model: the length, every element non-null and
// equal, the maximum at least the length, and every slot past the length up to the maximum
// holding the empty default. A copy keeps the source's maximum and shares nothing with it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ConfiguratorC.h"
#include "FuzzCheck.h"

namespace {

using Veskcommon::Param;
using Veskcommon::ParamList;
using Veskcommon::StringSeq;
using Record = std::pair<std::string, std::string>;

constexpr CORBA::ULong kMostLength = 48;
constexpr int kMostOperations = 256;

std::string text(FuzzedDataProvider& input) {
  std::string chosen = input.ConsumeRandomLengthString(80);
  return chosen.substr(0, chosen.find('\0'));
}

bool same(const char* held, const std::string& expected) {
  return held != nullptr && expected == held;
}

// The element-level view of each sequence type.

bool matches(const StringSeq& sequence, const std::vector<std::string>& model) {
  if (sequence.length() != model.size() || sequence.maximum() < sequence.length()) return false;
  for (CORBA::ULong i = 0; i < sequence.length(); ++i) {
    if (!same(sequence[i], model[i])) return false;
  }
  // The const get_buffer() allocates a missing buffer: it never answers null.
  const char* const* buffer = sequence.get_buffer();
  if (buffer == nullptr) return false;
  for (CORBA::ULong i = sequence.length(); i < sequence.maximum(); ++i) {
    if (!same(buffer[i], "")) return false;
  }
  return true;
}

bool matches(const ParamList& list, const std::vector<Record>& model) {
  if (list.length() != model.size() || list.maximum() < list.length()) return false;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    if (!same(list[i].name, model[i].first) || !same(list[i].value, model[i].second)) return false;
  }
  const Param* buffer = list.get_buffer();
  if (buffer == nullptr) return false;
  for (CORBA::ULong i = list.length(); i < list.maximum(); ++i) {
    if (!same(buffer[i].name, "") || !same(buffer[i].value, "")) return false;
  }
  return true;
}

// Changes one element of sequence, possibly from an element of source (which may be sequence).
void changeElement(FuzzedDataProvider& input, StringSeq& sequence, std::vector<std::string>& model,
                   StringSeq& source, const std::vector<std::string>& sourceModel) {
  if (model.empty()) return;
  const CORBA::ULong i = input.ConsumeIntegralInRange<CORBA::ULong>(0, sequence.length() - 1);
  switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0: {
      const std::string value = text(input);
      char* owned = CORBA::string_dup(value.c_str());
      VESK_FUZZ_CHECK(owned != nullptr);
      sequence[i] = owned;
      model[i] = value;
      break;
    }
    case 1: {
      const std::string value = text(input);
      sequence[i] = static_cast<const char*>(value.c_str());
      model[i] = value;
      break;
    }
    case 2: {
      const std::string value = text(input);
      const CORBA::String_var holder(value.c_str());
      sequence[i] = holder;
      model[i] = value;
      break;
    }
    case 3: {
      if (sourceModel.empty()) return;
      const CORBA::ULong j = input.ConsumeIntegralInRange<CORBA::ULong>(0, source.length() - 1);
      const std::string value = sourceModel[j];
      sequence[i] = source[j];
      model[i] = value;
      break;
    }
    default: {
      char* taken = sequence[i]._retn();
      VESK_FUZZ_CHECK(same(taken, model[i]));
      CORBA::string_free(taken);
      model[i].clear();
      break;
    }
  }
}

void changeElement(FuzzedDataProvider& input, ParamList& list, std::vector<Record>& model,
                   ParamList& source, const std::vector<Record>& sourceModel) {
  if (model.empty()) return;
  const CORBA::ULong i = input.ConsumeIntegralInRange<CORBA::ULong>(0, list.length() - 1);
  switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0: {
      const std::string value = text(input);
      char* owned = CORBA::string_dup(value.c_str());
      VESK_FUZZ_CHECK(owned != nullptr);
      list[i].name = owned;
      model[i].first = value;
      break;
    }
    case 1: {
      const std::string value = text(input);
      list[i].value = static_cast<const char*>(value.c_str());
      model[i].second = value;
      break;
    }
    case 2: {
      const std::string value = text(input);
      const CORBA::String_var holder(value.c_str());
      list[i].name = holder;
      model[i].first = value;
      break;
    }
    case 3: {
      if (sourceModel.empty()) return;
      const CORBA::ULong j = input.ConsumeIntegralInRange<CORBA::ULong>(0, source.length() - 1);
      const Record value = sourceModel[j];
      list[i] = source[j];
      model[i] = value;
      break;
    }
    default: {
      // _retn leaves the member null, for the caller to refill at once.
      char* taken = list[i].value._retn();
      VESK_FUZZ_CHECK(same(taken, model[i].second));
      CORBA::string_free(taken);
      const std::string value = text(input);
      list[i].value = static_cast<const char*>(value.c_str());
      model[i].second = value;
      break;
    }
  }
}

void overwriteFirst(StringSeq& sequence, std::vector<std::string>& model) {
  sequence[0] = static_cast<const char*>("overwritten");
  model[0] = "overwritten";
}

void overwriteFirst(ParamList& list, std::vector<Record>& model) {
  list[0].name = static_cast<const char*>("overwritten");
  model[0].first = "overwritten";
}

template <typename Sequence, typename Element>
class Program {
 public:
  void run(FuzzedDataProvider& input) {
    for (int step = 0; step < kMostOperations && input.remaining_bytes() > 0; ++step) {
      const int which = input.ConsumeIntegralInRange(0, 1);
      operate(input, sequences_[which], models_[which], sequences_[1 - which], models_[1 - which]);
      VESK_FUZZ_CHECK(matches(sequences_[0], models_[0]));
      VESK_FUZZ_CHECK(matches(sequences_[1], models_[1]));
    }
  }

 private:
  using Model = std::vector<Element>;

  static void operate(FuzzedDataProvider& input, Sequence& sequence, Model& model, Sequence& other,
                      Model& otherModel) {
    switch (input.ConsumeIntegralInRange(0, 7)) {
      case 0: {
        const CORBA::ULong length = input.ConsumeIntegralInRange<CORBA::ULong>(0, kMostLength);
        sequence.length(length);
        model.resize(length);
        break;
      }
      case 1: {
        const bool self = input.ConsumeBool();
        changeElement(input, sequence, model, self ? sequence : other, self ? model : otherModel);
        break;
      }
      case 2:
        copy(sequence, model);
        break;
      case 3: {
        Sequence& source = input.ConsumeBool() ? sequence : other;
        const Model sourceModel = &source == &sequence ? model : otherModel;
        const CORBA::ULong maximum = source.maximum();
        const bool hadBuffer = source.get_buffer() != nullptr;
        sequence = source;
        model = sourceModel;
        VESK_FUZZ_CHECK(sequence.maximum() == (hadBuffer ? maximum : 0));
        break;
      }
      case 4:
        sequence.swap(other);
        model.swap(otherModel);
        break;
      case 5:
        orphanAndReplace(sequence);
        break;
      case 6:
        growView(input, sequence, model);
        break;
      default:
        changeElement(input, sequence, model, other, otherModel);
        break;
    }
  }

  // A deep copy: the source's maximum, equal elements, and a change to it leaves the source alone.
  static void copy(Sequence& sequence, const Model& model) {
    Sequence duplicate(sequence);
    VESK_FUZZ_CHECK(matches(duplicate, model));
    if (sequence.get_buffer() != nullptr) {
      VESK_FUZZ_CHECK(duplicate.maximum() == sequence.maximum());
    }
    if (!model.empty()) {
      Model changed = model;
      overwriteFirst(duplicate, changed);
      VESK_FUZZ_CHECK(matches(duplicate, changed));
      VESK_FUZZ_CHECK(matches(sequence, model));
    }
  }

  // get_buffer(true) hands an owned buffer over and empties the sequence; replace gives it back.
  static void orphanAndReplace(Sequence& sequence) {
    const CORBA::ULong maximum = sequence.maximum();
    const CORBA::ULong length = sequence.length();
    const bool owned = sequence.release();
    auto* buffer = sequence.get_buffer(true);
    if (!owned) {
      VESK_FUZZ_CHECK(buffer == nullptr);
      return;
    }
    VESK_FUZZ_CHECK(buffer != nullptr);
    VESK_FUZZ_CHECK(sequence.length() == 0 && sequence.maximum() == 0 && !sequence.release());
    sequence.replace(maximum, length, buffer, true);
    VESK_FUZZ_CHECK(sequence.release());
  }

  // A sequence that adopts the buffer without owning it sees the same elements; growing it past
  // its maximum copies them into a buffer of its own and leaves the adopted one alone.
  static void growView(FuzzedDataProvider& input, Sequence& sequence, const Model& model) {
    auto* buffer = sequence.get_buffer();
    Sequence view(sequence.maximum(), sequence.length(), buffer, false);
    VESK_FUZZ_CHECK(matches(view, model));
    const CORBA::ULong extra = input.ConsumeIntegralInRange<CORBA::ULong>(1, 8);
    view.length(sequence.maximum() + extra);
    Model grown = model;
    grown.resize(sequence.maximum() + extra);
    VESK_FUZZ_CHECK(view.release());
    VESK_FUZZ_CHECK(view.get_buffer() != buffer);
    VESK_FUZZ_CHECK(matches(view, grown));
    VESK_FUZZ_CHECK(matches(sequence, model));
  }

  Sequence sequences_[2];
  Model models_[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    Program<StringSeq, std::string>().run(input);
  } else {
    Program<ParamList, Record>().run(input);
  }
  return 0;
}
