#include "programs/programs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "frontend/io.hpp"
#include "programs/prepare.hpp"

namespace grador::programs {

namespace {

namespace fs = std::filesystem;

// Adds the entries of the languages file (when one is given) over table's:
// empty, or why the file cannot be taken.
std::string add_languages_file(languages::Table* table, const std::string& file) {
  if (file.empty()) return {};
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) return "--languages " + file + ": " + std::strerror(errno ? errno : EIO);
  if (std::string why = table->add_yaml(text.str(), file); !why.empty()) return "--languages " + why;
  return {};
}

Ready outcome(Ready::Kind kind, std::string message, std::string note = {}) {
  Ready r;
  r.kind = kind;
  r.message = std::move(message);
  r.note = std::move(note);
  return r;
}

// Words a program that cannot run as the one PROGRAM's usage error and as a
// row.
Ready cannot_run(const Unready& u, const std::string& argv0) {
  return outcome(Ready::Kind::cannot_run, u.text(argv0), u.note());
}

// Says what a compile that made no program comes to.
Ready not_built(const Built& b) {
  switch (b.kind) {
    case Built::Kind::compile_error: {
      Ready r = outcome(Ready::Kind::compile_error, b.message);
      r.line = b.line;
      return r;
    }
    case Built::Kind::unready:
      return outcome(Ready::Kind::cannot_run, b.message, b.message);
    case Built::Kind::judge_error:
      return outcome(Ready::Kind::judge_error, b.message, "Judge error: " + b.message);
    case Built::Kind::interrupted:
      return outcome(Ready::Kind::interrupted, "");
    case Built::Kind::failed:
    case Built::Kind::ready:
      break;
  }
  return outcome(Ready::Kind::failed, b.message);
}

}  // namespace

std::string keep_name(std::string name) {
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

Lineup::Lineup(const Named& named, sandbox::Containment containment) : containment_(containment) {
  if (refuse(add_languages_file(&table_, named.languages_file))) return;
  if (named.each.empty())
    take_one(named);
  else
    take_each(named);
}

bool Lineup::refuse(std::string why, bool usage) {
  if (why.empty()) return false;
  refused_ = std::move(why);
  usage_ = usage;
  return true;
}

bool Lineup::compiles() const {
  return std::any_of(list_.begin(), list_.end(), [](const Contestant& who) { return !who.language.empty(); });
}

void Lineup::take_one(const Named& named) {
  one_ = true;
  const std::string& first = named.program[0];
  args_.assign(named.program.begin() + 1, named.program.end());
  Contestant who{first, first, named.program, {}, {}};
  // It runs in the folder grade-suite was started in, as in a shell; only a
  // mount namespace shows a host folder read-only.
  if (containment_ == sandbox::Containment::namespaces) {
    std::error_code ec;
    who.workdir = fs::current_path(ec).string();
    if (ec && refuse("cannot tell the current folder: " + ec.message(), false)) return;
  }
  // Takes as a source a file the table knows by its name, or any with
  // --language.
  std::string why;
  who.language = source_language(table_, first, true, named.language, true, &why);
  if (refuse(why)) return;
  list_.push_back(who);
  if (!who.language.empty()) {
    refuse(missing_tool(*table_.find(who.language), first));
    return;
  }
  prepared_ = prepare_one(who.argv, who.workdir, "");
  if (prepared_.kind != Ready::Kind::ready && refuse(prepared_.message)) return;
  notice_ = std::move(prepared_.notice);
  prepared_.notice.clear();
}

void Lineup::take_each(const Named& named) {
  command_ = !named.each_command.empty();
  Contestants c = contestants(named.each, named.each_command, &table_, named.language);
  if (refuse(c.error)) return;
  list_ = std::move(c.list);
  std::map<std::string, int> called;
  for (const Contestant& who : list_) {
    if (!who.language.empty() && refuse(missing_tool(*table_.find(who.language), who.path))) return;
    if (named.keep && called[keep_name(who.name)]++ == 1 &&
        refuse("--keep keeps each program's files in a folder of its name, but two are called " + who.name))
      return;
  }
}

Ready Lineup::ready(std::size_t i, const CompileSettings& compile, const std::string& keep) const {
  const Contestant& who = list_[i];
  if (who.language.empty()) return one_ ? prepared_ : prepare_contestant(who, who.argv, "");
  Built b = build_source(*table_.find(who.language), who.path, compile);
  if (std::string why; !keep.empty() && (b.kind == Built::Kind::ready || b.kind == Built::Kind::compile_error) &&
                       !frontend::write_file(keep + "/compile.err", b.message, &why))
    return outcome(Ready::Kind::failed, why);
  if (b.kind != Built::Kind::ready) return not_built(b);
  if (!one_) return prepare_contestant(who, b.argv, b.folder);
  b.argv.insert(b.argv.end(), args_.begin(), args_.end());
  return prepare_one(b.argv, who.workdir, b.folder);
}

// Prepares the one program in the folder grade-suite was started in (workdir,
// when shown): a folder closed to the run's uid that no argument needs gives it
// an empty one instead, said once. folder is a compiled source's, which the
// runs see too.
Ready Lineup::prepare_one(std::vector<std::string> argv, const std::string& workdir, const std::string& folder) const {
  Ready r;
  r.program.workdir = workdir;
  // A working folder the run has of its own (/tmp) is not shown to it: the
  // files the arguments name there are, at their paths.
  std::vector<std::string> named;
  if (!workdir.empty() && sandbox::run_owns_folder(workdir))
    for (const NamedFile& f : files_named_in(workdir, argv)) named.push_back(f.path);
  Unready u = prepare_program(argv, named, &r.program);
  bool closed = false;
  if (u.reason.empty() && !workdir.empty()) u = workdir_unready(workdir, argv, &closed);
  if (!u.reason.empty()) return cannot_run(u, argv[0]);
  if (!folder.empty()) r.program.keep.push_back(folder);
  if (closed) {
    r.notice = "the current folder " + workdir + " is closed to " + run_identity().text() +
               ": the program runs in an empty folder instead (chmod o+rx " + workdir + " to show it the folder)";
    r.program.workdir.clear();
  }
  r.kind = Ready::Kind::ready;
  return r;
}

// Prepares a contestant of standings: a solution file its command names is a
// file the run opens; it runs in its own folder, or in a fresh one where other
// programs lie beside it (or where its own is closed to the run's uid).
Ready Lineup::prepare_contestant(const Contestant& who, const std::vector<std::string>& argv,
                                 const std::string& folder) const {
  std::vector<std::string> solution;
  if (command_) {
    std::error_code ec;
    fs::path file = fs::canonical(who.path, ec);
    solution.push_back(ec ? who.path : file.string());
  }
  Ready r;
  Unready u = prepare_program(argv, solution, &r.program);
  if (!u.reason.empty()) return cannot_run(u, argv[0]);
  if (!folder.empty()) r.program.keep.push_back(folder);
  bool closed = false;
  r.program.workdir = containment_ == sandbox::Containment::namespaces ? who.workdir : std::string();
  if (!r.program.workdir.empty() && (workdir_unready(who.workdir, {}, &closed), closed)) r.program.workdir.clear();
  r.kind = Ready::Kind::ready;
  return r;
}

}  // namespace grador::programs
