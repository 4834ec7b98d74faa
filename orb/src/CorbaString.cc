#include "vesk_orb/CorbaString.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// Const, so that it lands in read-only memory: a write through the shared empty string faults at
// the writer instead of silently changing every empty string of the process.
const char kSharedEmptyString[1] = {'\0'};

// Allocates without throwing, so that exhaustion becomes a null result with errno set.
char* allocate_chars(std::size_t count) {
  char* chars = new (std::nothrow) char[count];
  if (chars == nullptr) errno = ENOMEM;
  return chars;
}

}  // namespace

namespace VeskOrb {

char* empty_string() noexcept { return const_cast<char*>(kSharedEmptyString); }

}  // namespace VeskOrb

namespace CORBA {

char* string_alloc(ULong len) {
  char* str = allocate_chars(static_cast<std::size_t>(len) + 1);
  if (str != nullptr) str[0] = '\0';
  return str;
}

char* string_dup(const char* str) {
  if (str == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (str[0] == '\0') return VeskOrb::empty_string();
  const std::size_t size = std::strlen(str) + 1;
  char* copy = allocate_chars(size);
  if (copy != nullptr) std::memcpy(copy, str, size);
  return copy;
}

void string_free(char* str) {
  if (str != VeskOrb::empty_string()) delete[] str;
}

}  // namespace CORBA
