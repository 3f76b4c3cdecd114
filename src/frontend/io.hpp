// The judge front ends share these: reading the contestant's output so that a
// failed read is seen, and writing files and streams so that a lost byte is.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "grading/answer.hpp"

namespace grador::frontend {

// Reads the answer on fd as far as its token goes (as read_answer does);
// empty, with *why the system's reason, when a read fails before the answer
// is settled (fd a directory, an I/O error): the output is then unknown, not
// "not numeric".
std::optional<Answer> read_output(int fd, std::string* why);

// Writes all of text to fd, again after EINTR and short writes. Returns false,
// with *error the cause (ENOSPC for a write that wrote nothing), when a write
// fails.
bool write_all(int fd, std::string_view text, int* error);

// Writes text to path, replacing what was there. Returns false, with *why
// naming the file and the cause, when any of open, write or close fails.
bool write_file(const std::string& path, std::string_view text, std::string* why);

// Removes path if it exists. Returns false, with *why, when it exists and
// cannot go (a missing file or folder is nothing to remove).
bool remove_file(const std::string& path, std::string* why);

// Flushes the stream; returns false, with *why the cause, when this or any
// earlier write to it failed.
bool flushed(std::FILE* stream, std::string* why);

}  // namespace grador::frontend
