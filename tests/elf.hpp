// The tests read of a program file whether it needs a dynamic loader.
#pragma once

#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace grador {

// Tells whether the ELF file at path has a PT_INTERP program header; fails the
// test when it is not a 64-bit ELF file that can be read.
inline bool has_interpreter(const std::string& path) {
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

}  // namespace grador
