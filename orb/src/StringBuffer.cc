#include "vesk_orb/StringBuffer.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "vesk_orb/CorbaString.h"

namespace VeskOrb {

// A buffer is allocated with one hidden slot in front of the elements. That slot records where
// the elements end, so freeing a buffer needs no count from the caller.

char** allocate_string_buffer(CORBA::ULong n) {
  char** raw = new char*[static_cast<std::size_t>(n) + 1];
  char** elements = raw + 1;
  raw[0] = reinterpret_cast<char*>(elements + n);
  std::fill(elements, elements + n, empty_string());
  return elements;
}

void free_string_buffer(char** buffer) noexcept {
  if (buffer == nullptr) return;
  char** end = reinterpret_cast<char**>(buffer[-1]);
  for (char** slot = buffer; slot != end; ++slot) CORBA::string_free(*slot);
  delete[](buffer - 1);
}

void reset_strings(char** first, char** last) noexcept {
  for (char** slot = first; slot != last; ++slot) {
    CORBA::string_free(*slot);
    *slot = empty_string();
  }
}

void copy_strings(char* const* first, char* const* last, char** out) {
  for (char* const* source = first; source != last; ++source, ++out) {
    if (*source == nullptr) {
      *out = nullptr;
      continue;
    }
    char* copy = CORBA::string_dup(*source);
    if (copy == nullptr) throw std::bad_alloc();
    *out = copy;
  }
}

void transfer_strings(char** first, char** last, char** out) noexcept {
  for (char** slot = first; slot != last; ++slot, ++out) std::swap(*slot, *out);
}

}  // namespace VeskOrb
