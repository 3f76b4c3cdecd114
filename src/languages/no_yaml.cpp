// A grade-suite built without yaml-cpp reads no languages file.
#include "languages/languages.hpp"

namespace grador::languages {

std::string Table::add_yaml(const std::string&, const std::string& origin) {
  return origin +
         ": this grade-suite was built without yaml-cpp, which reads languages files (Debian: "
         "libyaml-cpp-dev): build it with yaml-cpp installed";
}

}  // namespace grador::languages
