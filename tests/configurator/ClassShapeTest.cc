// The shape of the exported class, which hosts compiled against it rely on: its exact signatures,
// its virtual slots in order, no data, and copyability.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "SystemConfiguratorImpl.h"

namespace {

using Veskcommon::ParamList;
using Veskcommon::StringSeq;
using Veskcommon::SystemConfiguratorImpl;

static_assert(std::is_same_v<decltype(&SystemConfiguratorImpl::getSysParam),
                             int (SystemConfiguratorImpl::*)(const char*, const char*,
                                                             TAO::String_out<char>)>);
static_assert(
    std::is_same_v<decltype(&SystemConfiguratorImpl::modifySysParam),
                   int (SystemConfiguratorImpl::*)(const char*, const char*, const char*)>);
static_assert(
    std::is_same_v<decltype(&SystemConfiguratorImpl::getSysParamGroups),
                   int (SystemConfiguratorImpl::*)(const char*, TAO_Seq_Out_T<StringSeq>)>);
static_assert(
    std::is_same_v<decltype(&SystemConfiguratorImpl::getAllSysParam),
                   int (SystemConfiguratorImpl::*)(const char*, TAO_Seq_Out_T<ParamList>)>);
static_assert(std::is_same_v<decltype(&SystemConfiguratorImpl::transformRetCode),
                             int (SystemConfiguratorImpl::*)(int)>);
static_assert(
    std::is_same_v<decltype(&SystemConfiguratorImpl::transPath),
                   int (SystemConfiguratorImpl::*)(const char*, const char*, std::string&)>);
static_assert(std::is_same_v<decltype(&SystemConfiguratorImpl::getPath),
                             int (SystemConfiguratorImpl::*)(const char*, std::string&)>);

static_assert(std::is_polymorphic_v<SystemConfiguratorImpl>);
static_assert(std::has_virtual_destructor_v<SystemConfiguratorImpl>);
static_assert(std::is_default_constructible_v<SystemConfiguratorImpl>);
static_assert(std::is_copy_constructible_v<SystemConfiguratorImpl>);
static_assert(std::is_copy_assignable_v<SystemConfiguratorImpl>);
static_assert(sizeof(SystemConfiguratorImpl) == sizeof(void*), "a vtable pointer and no data");

#if defined(__GXX_ABI_VERSION)
// Under the Itanium C++ ABI a pointer to a virtual member function holds one plus the byte offset
// of its slot in the vtable; the destructor takes the first two slots.
template <typename Member>
std::ptrdiff_t slotOf(Member member) {
  std::ptrdiff_t raw[2];
  static_assert(sizeof(member) == sizeof(raw));
  std::memcpy(raw, &member, sizeof(raw));
  EXPECT_EQ(raw[0] & 1, 1) << "not a virtual member";
  return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(ClassShape, VirtualSlotsComeInTheirFixedOrder) {
  EXPECT_EQ(slotOf(&SystemConfiguratorImpl::getSysParam), 2);
  EXPECT_EQ(slotOf(&SystemConfiguratorImpl::modifySysParam), 3);
  EXPECT_EQ(slotOf(&SystemConfiguratorImpl::getSysParamGroups), 4);
  EXPECT_EQ(slotOf(&SystemConfiguratorImpl::getAllSysParam), 5);
}
#endif

// A host may derive from the class and override an operation through its vtable.
class CountingConfigurator : public SystemConfiguratorImpl {
 public:
  int modifySysParam(const char*, const char*, const char*) override { return ++calls; }
  int calls = 0;
};

TEST(ClassShape, InstancesAreInterchangeableAndCopyable) {
  SystemConfiguratorImpl first;
  SystemConfiguratorImpl copy(first);
  SystemConfiguratorImpl assigned;
  assigned = copy;
  std::string a, b;
  ASSERT_EQ(first.getPath("net", a), 0);
  ASSERT_EQ(assigned.getPath("net", b), 0);
  EXPECT_EQ(a, b);

  CountingConfigurator derived;
  SystemConfiguratorImpl* base = &derived;
  EXPECT_EQ(base->modifySysParam("g", "n", "v"), 1);
  auto* heap = new SystemConfiguratorImpl(first);
  delete heap;
}

}  // namespace
