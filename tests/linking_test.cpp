// The programs are linked as the build asked: with GRADOR_STATIC none of them
// names a program interpreter (the dynamic loader), so none loads a shared
// library at its start; without it, each one does.
#include <gtest/gtest.h>

#include <string>

#include "elf.hpp"

namespace grador {
namespace {

TEST(Linking, ProgramsAsConfigured) {
  const bool static_build = GRADOR_STATIC_BUILD;
  for (const char* exe : {GRADOR_EXE, STAMPEL_EXE, GRADOR_CMS_EXE, GRADOR_KATTIS_EXE}) {
    SCOPED_TRACE(exe);
    EXPECT_EQ(has_interpreter(exe), !static_build);
  }
  // The test binary itself is linked dynamically: the check can see both.
  EXPECT_TRUE(has_interpreter("/proc/self/exe"));
}

}  // namespace
}  // namespace grador
