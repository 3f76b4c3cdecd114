// What grador-package writes, in-process: the time limit's canonical form,
// the quoting of names, and the PDF stub's structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/package.hpp"
#include "process.hpp"

namespace grador::package {
namespace {

namespace fs = std::filesystem;

// The whole text has to be plain decimal digits, with at least one digit on both sides of a point
// if there is one. Leading zeros and trailing zeros of the fraction go, and so does a point left
// bare: 1.000 becomes 1. The bounds apply to the value, not to the number of digits, so
// 0000999999.9 passes while 0 and 1000000 are refused.
TEST(Packaging, SecondsAreWrittenAsEveryReaderReadsThem) {
  struct Row {
    std::string given;
    // nullopt means the text is refused, so one comparison of optionals covers both accepted and
    // refused rows.
    std::optional<std::string> written;
  };
  const Row rows[] = {
      {"10", "10"},
      {"010", "10"},  // YAML would read 010 as octal 8
      {"2.50", "2.5"},
      {"0.5", "0.5"},
      {"1.000", "1"},
      {"999999", "999999"},
      {"0000999999.9", "999999.9"},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"000", std::nullopt},
      {"1000000", std::nullopt},
      {"1.", std::nullopt},
      {".5", std::nullopt},
      {"1e3", std::nullopt},
      {"-1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Row& row : rows) {
    // The quotes keep the empty row and the one with a leading space readable in a failure
    // message.
    SCOPED_TRACE("'" + row.given + "'");
    EXPECT_EQ(seconds_of(row.given), row.written);
  }
}

// The name with a line feed at its end guards against a check that stops, or matches, just before
// a final newline.
TEST(Packaging, Names) {
  EXPECT_TRUE(valid_name("steps_2-b"));
  for (std::string bad : {"", "a b", "a/b", "a.b", "ä", "a\n"}) EXPECT_FALSE(valid_name(bad)) << bad;
}

// Titles are any valid UTF-8 (RFC 3629's table of well-formed sequences);
// the first bad byte is named.
TEST(Packaging, TitlesAreValidUtf8) {
  // An empty fault means the title is accepted; otherwise the whole message is compared. Positions
  // count bytes from 1 and name the start of the bad sequence, not the byte where it breaks: in
  // "ab\xE2\x82" the fault is byte 3 (0xE2), although 0x82 is a proper continuation.
  const struct {
    const char* name;
    // A hex escape in C++ takes as many hex digits as follow it, so a literal such as "bad\xFF"
    // has to end before a "b" that is meant as text.
    std::string title, fault;
  } rows[] = {
      {"ASCII with controls", "a\tb\nc\x7f", ""},
      {"two bytes, the least and the C1 controls", "\xC2\x80\xC2\x85\xC2\x9F\xC3\xA4", ""},
      {"three bytes, the edges around the surrogates", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", ""},
      {"four bytes, up to U+10FFFF", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", ""},
      {"empty", "", "is empty"},
      {"0xFF",
       "bad\xFF"
       "byte",
       "is not valid UTF-8: byte 4 (0xFF) does not start a valid sequence"},
      {"a continuation byte alone", "\x80", "is not valid UTF-8: byte 1 (0x80) does not start a valid sequence"},
      {"overlong two bytes", "a\xC0\x80", "is not valid UTF-8: byte 2 (0xC0) does not start a valid sequence"},
      {"overlong two bytes, C1", "\xC1\xBF", "is not valid UTF-8: byte 1 (0xC1) does not start a valid sequence"},
      {"overlong three bytes", "\xE0\x80\x80", "is not valid UTF-8: byte 1 (0xE0) does not start a valid sequence"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", "is not valid UTF-8: byte 1 (0xF0) does not start a valid sequence"},
      {"a surrogate", "\xED\xA0\x80", "is not valid UTF-8: byte 1 (0xED) does not start a valid sequence"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "is not valid UTF-8: byte 1 (0xF4) does not start a valid sequence"},
      {"0xF5", "\xF5\x80\x80\x80", "is not valid UTF-8: byte 1 (0xF5) does not start a valid sequence"},
      {"cut short at the end", "ab\xE2\x82", "is not valid UTF-8: byte 3 (0xE2) does not start a valid sequence"},
      {"cut short by ASCII", "\xE2\x82z", "is not valid UTF-8: byte 1 (0xE2) does not start a valid sequence"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(title_fault(row.title), row.fault);
  }
}

// Each escape is the one YAML defines for the code point; the rest is raw.
TEST(Packaging, YamlQuoting) {
  const struct {
    const char* name;
    // The row with a NUL passes its length, 4, because a string built from a bare literal would
    // end at the NUL.
    std::string in, out;
  } rows[] = {
      {"quote and backslash", "a \"b\" \\ c", "\"a \\\"b\\\" \\\\ c\""},
      {"a word YAML reads as true", "yes", "\"yes\""},
      {"colon, hash, dash, star", "- a: #b *c", "\"- a: #b *c\""},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "\"a\\x09b\\x0Ac\\x0Dd\""},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "\"a\\x00b\\x7F\""},
      {"C1 controls and NEL", "\xC2\x80\xC2\x85\xC2\x9F", "\"\\x80\\x85\\x9F\""},
      {"no-break space is printable", "\xC2\xA0", "\"\xC2\xA0\""},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "a",
       "\"\\uFEFFa\""},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\"\\uFFFE\\uFFFF\""},
      {"CJK and emoji raw", "\xE6\xAD\xA5\xF0\x9F\x98\x80", "\"\xE6\xAD\xA5\xF0\x9F\x98\x80\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(yaml_quoted(row.in), row.out);
  }
}

// SHA-1 against FIPS 180's examples; the name-based UUIDs against Python's
// uuid.uuid5(uuid.NAMESPACE_URL, "urn:grador:problem:" + name), computed
// apart from this code.
TEST(Packaging, Sha1AndUuids) {
  // High half of the byte first: 0xda gives "d", then "a", so 20 bytes make 40 digits.
  auto hexed = [](const std::array<std::uint8_t, 20>& d) {
    std::string s;
    for (std::uint8_t b : d) {
      static const char* x = "0123456789abcdef";
      s += x[b >> 4];
      s += x[b & 15];
    }
    return s;
  };
  EXPECT_EQ(hexed(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hexed(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hexed(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // 1000000 bytes are exactly 15625 blocks of 64, so the padding and the length take up a further
  // block with no message bytes in it.
  EXPECT_EQ(hexed(sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // 55 and 56 bytes: the length no longer fits the first block.
  EXPECT_EQ(hexed(sha1(std::string(55, 'a'))), "c1c8bbdc22796e28c0e15163d20899b65621d65a");
  // After the message come one padding byte and eight bytes of length: 55 + 9 = 64 just fills one
  // block, 56 + 9 = 65 needs a second.
  EXPECT_EQ(hexed(sha1(std::string(56, 'a'))), "c2db330f6083854c99d4b5bfb6e8f29f201be699");

  EXPECT_EQ(name_uuid("steps"), "aea7d5cf-cf98-5be0-9bdd-cf8bd0cc83b7");
  EXPECT_EQ(name_uuid("steps-45"), "d4cbce1e-341d-5849-b833-b4836dcaa4b8");
  // The name is hashed as it stands, without folding case, so changing a letter's case changes the
  // problem's identity.
  EXPECT_NE(name_uuid("steps"), name_uuid("Steps"));

  // Only the form with hyphens, in groups of 8-4-4-4-12 hex digits, is taken, and it comes back in
  // lower case. The refused rows include one digit too few, one too many, and an underscore at a
  // hyphen's place, which a check of the length alone would let through.
  const struct {
    std::string in;
    std::optional<std::string> out;
  } rows[] = {
      {"123e4567-e89b-42d3-a456-426614174000", "123e4567-e89b-42d3-a456-426614174000"},
      {"123E4567-E89B-42D3-A456-426614174000", "123e4567-e89b-42d3-a456-426614174000"},
      {"123e4567e89b42d3a456426614174000", std::nullopt},
      {"123e4567-e89b-42d3-a456-42661417400", std::nullopt},
      {"123e4567-e89b-42d3-a456-4266141740000", std::nullopt},
      {"123e4567-e89b-42d3-a456_426614174000", std::nullopt},
      {"g23e4567-e89b-42d3-a456-426614174000", std::nullopt},
      {"{123e4567-e89b-42d3-a456-426614174000}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(uuid_of(row.in), row.out);
  }
}

// A reader finds the objects through startxref and the cross-reference
// table; the content stream's /Length is its exact byte count.
TEST(Packaging, PdfStubIsWellFormed) {
  // No line, one line and two lines; the count also selects the escaping checks at the end of the
  // loop.
  const std::vector<std::vector<std::string>> texts = {
      {}, {"one line"}, {"(parentheses) and \\ backslash", "non-ASCII \xC3\xA4 and a tab\t"}};
  for (const auto& lines : texts) {
    SCOPED_TRACE(lines.size());
    std::string pdf = pdf_stub(lines);
    ASSERT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
    ASSERT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they exceed
    // 0x7f). A raw tab fails too.
    for (char c : pdf) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
    // Searched from the end, as a PDF reader does, so the same word earlier in the file could not
    // be taken for it.
    std::size_t at = pdf.rfind("startxref\n");
    ASSERT_NE(at, std::string::npos);
    // Skips the 10 characters of "startxref\n"; stoul stops at the first character that is not a
    // digit. The number is a byte offset from the start of the file.
    std::size_t xref = std::stoul(pdf.substr(at + 10));
    ASSERT_EQ(pdf.substr(xref, 5), "xref\n");
    std::istringstream table(pdf.substr(xref + 5));
    int first = -1, count = 0;
    table >> first >> count;
    ASSERT_EQ(first, 0);
    ASSERT_EQ(count, 6);  // the free entry and five objects
    // Extraction leaves the newline after the count unread. Without this skip every fixed-width
    // entry below would be read one byte off.
    table.ignore(1);
    std::vector<std::size_t> offsets;
    for (int k = 0; k < count; k++) {
      // An entry is 20 bytes: ten digits of offset, a space, five digits of generation, a space,
      // the letter n or f, a space and a line feed.
      std::string entry(20, '\0');
      table.read(entry.data(), 20);
      if (k == 0) {
        EXPECT_EQ(entry, "0000000000 65535 f \n");
        continue;
      }
      EXPECT_EQ(entry.substr(10), " 00000 n \n");
      // The free entry was skipped above, so object k stands at offsets[k - 1].
      offsets.push_back(std::stoul(entry.substr(0, 10)));
      // The number's digits plus the 7 characters of " 0 obj\n"; the offset must point at the
      // object's first digit.
      EXPECT_EQ(pdf.substr(offsets.back(), std::to_string(k).size() + 7), std::to_string(k) + " 0 obj\n") << k;
    }
    EXPECT_NE(pdf.find("trailer\n<< /Size 6 /Root 1 0 R >>"), std::string::npos);
    // Object 5 is the content stream.
    std::size_t length_at = pdf.find("/Length ", offsets[4]);
    std::size_t length = std::stoul(pdf.substr(length_at + 8));
    // The search starts at /Length, so it meets the opening keyword before the "stream" inside
    // "endstream". The data begins after its 7 characters.
    std::size_t data = pdf.find("stream\n", length_at) + 7;
    // The closing keyword follows the counted bytes directly, so a newline before it belongs to
    // /Length.
    EXPECT_EQ(pdf.substr(data + length, 9), "endstream");
    std::string shown = pdf.substr(data, length);
    // One newline for each line of text and two for the rest of the stream: 2 for no text, 4 for
    // two lines.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), static_cast<long>(lines.size()) + 2);
    // Parentheses and backslashes get a backslash, as they delimit or escape in a PDF string.
    // Other unprintable bytes are replaced one by one: ä is two bytes in UTF-8 and gives two
    // question marks, the tab one.
    if (lines.size() == 2) {
      EXPECT_NE(shown.find("(\\(parentheses\\) and \\\\ backslash) Tj T*\n"), std::string::npos) << shown;
      EXPECT_NE(shown.find("(non-ASCII ?? and a tab?) Tj T*\n"), std::string::npos) << shown;
    }
  }
}

// Every format writes a folder of its own, and its front end is the one
// file of the package its files do not already hold.
TEST(Packaging, FormatsAreApart) {
  Task task;
  task.name = "steps";
  task.title = "Steps";
  task.time_limit = "1";
  task.memory_mib = 64;
  task.samples = 1;
  task.tests = {{"1", "10", "9"}, {"5", "7", "7"}};
  std::vector<std::string_view> names;
  for (const Format& f : formats) {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_TRUE(valid_name(f.name));
    // Counted before the name is added, so a repeated name shows up as 1.
    EXPECT_EQ(std::count(names.begin(), names.end(), f.name), 0);
    names.push_back(f.name);
    std::vector<File> files = f.files(task);
    EXPECT_FALSE(files.empty());
    for (const File& file : files) EXPECT_NE(file.path, f.front_end_path);
    EXPECT_FALSE(f.summary(task).empty());
  }
  // With an empty list the loop would pass without checking anything, and with one format there
  // would be no names to compare.
  EXPECT_GE(formats.size(), 2u);
}

// A table of titles written into problem.yaml and task.yaml and loaded back
// with PyYAML, which problemtools and CMS load them with (Debian's
// python3-yaml, by /usr/bin/python3): each reads back exactly, from bytes and
// from text decoded as UTF-8.
TEST(Packaging, TitlesReadBackWithPyYaml) {
  const std::string python = "/usr/bin/python3";
  if (proc::run(python, {"-c", "import yaml"}).status != 0) {
    // Where CI is set, to whatever value, a missing module fails the test, so that it cannot drop
    // out unnoticed there.
    if (std::getenv("CI") != nullptr) FAIL() << python << " cannot import yaml (Debian: python3-yaml)";
    GTEST_SKIP() << python << " cannot import yaml (Debian: python3-yaml)";
  }
  const struct {
    const char* name;
    std::string title;
  } rows[] = {
      {"plain", "Longest step length"},
      {"double quotes", "Say \"hello\""},
      {"single quotes", "it's 'quoted'"},
      {"backslashes", "C:\\path\\n \\x41 \\u0041"},
      {"a colon and a space", "Steps: the sequel"},
      {"hash", "#1 # not a comment"},
      {"a leading dash", "- a list?"},
      {"a leading star", "*alias"},
      {"other indicators", "&anchor !tag %dir @at `tick | > ?"},
      {"a word YAML 1.1 reads as true", "yes"},
      {"null", "null"},
      {"tilde", "~"},
      {"a number", "0x10"},
      {"flow collections", "{a: [b, c]}"},
      {"a tab", "a\tb"},
      {"line feeds and a carriage return", "two\nlines\r\n"},
      {"spaces around", "  spaced  "},
      {"C0 controls", std::string("\0\x01\x1b\x1f", 4)},
      {"DEL", "a\x7f"},
      {"C1 controls", "\xC2\x80\xC2\x9F"},
      {"NEL",
       "a\xC2\x85"
       "b"},
      {"a no-break space",
       "a\xC2\xA0"
       "b"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c"},
      {"a byte-order mark, first and inside",
       "\xEF\xBB\xBF"
       "a\xEF\xBB\xBF"
       "b"},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF"},
      {"Greek and Cyrillic", "\xCE\x92\xCE\xAE\xCE\xBC\xCE\xB1\xCF\x84\xCE\xB1 \xD0\xA8\xD0\xB0\xD0\xB3\xD0\xB8"},
      {"Arabic and Hebrew", "\xD8\xAE\xD8\xB7\xD9\x88\xD8\xA9 \xD7\xA6\xD7\xA2\xD7\x93"},
      {"Devanagari", "\xE0\xA4\x95\xE0\xA4\xA6\xE0\xA4\xAE"},
      {"CJK and Hangul", "\xE6\xAD\xA5\xE6\x95\xB0 \xEA\xB1\xB8\xEC\x9D\x8C"},
      {"emoji with a joiner and a variation selector",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB \xE2\x9D\xA4\xEF\xB8\x8F"},
      {"private use and U+10FFFF", "\xEE\x80\x80\xF4\x8F\xBF\xBF"},
  };
  proc::TempDir dir;
  // Prints one line per file, in the order of the arguments. Hex keeps line feeds in a title from
  // splitting that line, and newlines in an error's text are replaced for the same reason. A title
  // loaded as another type has no encode: an unquoted yes would load as True and print an
  // AttributeError instead of hex.
  std::vector<std::string> args = {"-c",
                                   "import sys, yaml\n"
                                   "for path in sys.argv[1:]:\n"
                                   "    key = 'name' if path.endswith('problem.yaml') else 'title'\n"
                                   "    try:\n"
                                   "        with open(path, 'rb') as f: a = yaml.safe_load(f)[key]\n"
                                   "        with open(path, encoding='utf-8') as f: b = yaml.safe_load(f)[key]\n"
                                   "        print(a.encode('utf-8').hex() if a == b else 'bytes and text differ')\n"
                                   "    except Exception as e:\n"
                                   "        print(type(e).__name__ + ': ' + str(e).replace('\\n', ' '))\n"};
  std::vector<std::string> want;
  for (std::size_t i = 0; i < std::size(rows); i++) {
    ASSERT_EQ(title_fault(rows[i].title), "") << rows[i].name;
    Task task;
    task.name = "steps";
    task.title = rows[i].title;
    task.time_limit = "1";
    task.memory_mib = 64;
    task.tests = {{"1", "10", "9"}};
    for (const auto& [files, file_name] :
         {std::pair{kattis_files(task), "problem.yaml"}, std::pair{cms_files(task), "task.yaml"}}) {
      // A lambda cannot capture a structured binding before C++20, so the search below uses this
      // ordinary variable.
      const std::string file = file_name;
      auto f = std::find_if(files.begin(), files.end(), [&file](const File& x) { return x.path == file; });
      ASSERT_NE(f, files.end());
      // The index keeps the titles' files apart in one directory, and the unchanged ending, as in
      // 0.problem.yaml, lets the script choose its key.
      const fs::path path = dir / (std::to_string(i) + "." + file);
      proc::spit(path, f->text);
      args.push_back(path.string());
      std::string hex;
      for (char c : rows[i].title) {
        static const char* x = "0123456789abcdef";
        // Without the cast a byte from 0x80 up could be negative, and the shift would give an
        // index outside the digits.
        const unsigned u = static_cast<unsigned char>(c);
        hex += x[u >> 4];
        hex += x[u & 15];
      }
      // Pushed once per file, in step with args, so each title's hex stands twice in a row.
      want.push_back(hex);
    }
  }
  proc::Outcome r = proc::run(python, args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream got(r.out);
  for (std::size_t i = 0; i < want.size(); i++) {
    // Two results a title: i = 5 is rows[2] in task.yaml.
    SCOPED_TRACE(std::string(rows[i / 2].name) + (i % 2 == 0 ? ", problem.yaml" : ", task.yaml"));
    std::string line;
    ASSERT_TRUE(std::getline(got, line));
    EXPECT_EQ(line, want[i]);
  }
}

}  // namespace
}  // namespace grador::package
