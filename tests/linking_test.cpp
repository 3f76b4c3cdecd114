// The programs are linked as the build asked: with GRADOR_STATIC none of them
// names a program interpreter (the dynamic loader), so none loads a shared
// library at its start; without it, each one does.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace grador {
namespace {

// Whether the ELF file at path has a PT_INTERP program header; fails the test
// when it is not a 64-bit ELF file that can be read.
bool has_interpreter(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr eh{};
  in.read(reinterpret_cast<char*>(&eh), sizeof eh);
  EXPECT_TRUE(in && std::string(reinterpret_cast<const char*>(eh.e_ident), SELFMAG) == ELFMAG &&
              eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(Elf64_Phdr))
      << path << " is not a 64-bit ELF file";
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  in.seekg(static_cast<std::streamoff>(eh.e_phoff));
  in.read(reinterpret_cast<char*>(ph.data()), static_cast<std::streamsize>(ph.size() * sizeof(Elf64_Phdr)));
  EXPECT_TRUE(in) << "cannot read the program headers of " << path;
  for (const Elf64_Phdr& h : ph)
    if (h.p_type == PT_INTERP) return true;
  return false;
}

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
