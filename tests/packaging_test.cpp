// What grador-package writes, in-process: the time limit's canonical form,
// the quoting of names, and the PDF stub's structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/package.hpp"

namespace grador::package {
namespace {

TEST(Packaging, SecondsAreWrittenAsEveryReaderReadsThem) {
  struct Row {
    std::string given;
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
    SCOPED_TRACE("'" + row.given + "'");
    EXPECT_EQ(seconds_of(row.given), row.written);
  }
}

TEST(Packaging, NamesAndTitles) {
  EXPECT_TRUE(valid_name("steps_2-b"));
  for (std::string bad : {"", "a b", "a/b", "a.b", "ä", "a\n"}) EXPECT_FALSE(valid_name(bad)) << bad;
  EXPECT_TRUE(valid_title("Schritte: \"lang\" & \xC3\xA4"));
  for (const std::string& bad : std::vector<std::string>{"", "a\nb", "a\tb", std::string("a\0b", 3), "a\x7f"})
    EXPECT_FALSE(valid_title(bad)) << bad;
  EXPECT_EQ(yaml_quoted("a \"b\" \\ c"), "\"a \\\"b\\\" \\\\ c\"");
  EXPECT_EQ(yaml_quoted("yes"), "\"yes\"");  // a name YAML would otherwise read as true
}

// A reader finds the objects through startxref and the cross-reference
// table; the content stream's /Length is its exact byte count.
TEST(Packaging, PdfStubIsWellFormed) {
  const std::vector<std::vector<std::string>> texts = {
      {}, {"one line"}, {"(parentheses) and \\ backslash", "non-ASCII \xC3\xA4 and a tab\t"}};
  for (const auto& lines : texts) {
    SCOPED_TRACE(lines.size());
    std::string pdf = pdf_stub(lines);
    ASSERT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
    ASSERT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    for (char c : pdf) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
    std::size_t at = pdf.rfind("startxref\n");
    ASSERT_NE(at, std::string::npos);
    std::size_t xref = std::stoul(pdf.substr(at + 10));
    ASSERT_EQ(pdf.substr(xref, 5), "xref\n");
    std::istringstream table(pdf.substr(xref + 5));
    int first = -1, count = 0;
    table >> first >> count;
    ASSERT_EQ(first, 0);
    ASSERT_EQ(count, 6);  // the free entry and five objects
    table.ignore(1);
    std::vector<std::size_t> offsets;
    for (int k = 0; k < count; k++) {
      std::string entry(20, '\0');
      table.read(entry.data(), 20);
      if (k == 0) {
        EXPECT_EQ(entry, "0000000000 65535 f \n");
        continue;
      }
      EXPECT_EQ(entry.substr(10), " 00000 n \n");
      offsets.push_back(std::stoul(entry.substr(0, 10)));
      EXPECT_EQ(pdf.substr(offsets.back(), std::to_string(k).size() + 7), std::to_string(k) + " 0 obj\n") << k;
    }
    EXPECT_NE(pdf.find("trailer\n<< /Size 6 /Root 1 0 R >>"), std::string::npos);
    // Object 5 is the content stream.
    std::size_t length_at = pdf.find("/Length ", offsets[4]);
    std::size_t length = std::stoul(pdf.substr(length_at + 8));
    std::size_t data = pdf.find("stream\n", length_at) + 7;
    EXPECT_EQ(pdf.substr(data + length, 9), "endstream");
    std::string shown = pdf.substr(data, length);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), static_cast<long>(lines.size()) + 2);
    if (lines.size() == 2) {
      EXPECT_NE(shown.find("(\\(parentheses\\) and \\\\ backslash) Tj T*\n"), std::string::npos) << shown;
      EXPECT_NE(shown.find("(non-ASCII ?? and a tab?) Tj T*\n"), std::string::npos) << shown;
    }
  }
}

// Every format writes a folder of its own, and its front end is the one
// file of the package its files do not already hold.
TEST(Packaging, FormatsAreApart) {
  Task task{"steps", "Steps", "1", 64, 1, {{"1", "10", "9"}, {"5", "7", "7"}}};
  std::vector<std::string_view> names;
  for (const Format& f : formats) {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_TRUE(valid_name(f.name));
    EXPECT_EQ(std::count(names.begin(), names.end(), f.name), 0);
    names.push_back(f.name);
    std::vector<File> files = f.files(task);
    EXPECT_FALSE(files.empty());
    for (const File& file : files) EXPECT_NE(file.path, f.front_end_path);
    EXPECT_FALSE(f.summary(task).empty());
  }
  EXPECT_GE(formats.size(), 2u);
}

}  // namespace
}  // namespace grador::package
