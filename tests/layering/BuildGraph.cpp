/*
 * Reads a line-based description of a build (targets with their type, folder, sources, include
 * folders, links and passed-on links, plus exported header folders) and checks it. CheckIncludes
 * walks each target's sources breadth-first, following the includes it can resolve to files, and
 * reports an include of another component's exported header when the target links none of that
 * header's owners directly. LinksOf splits a target's links into public and private by whether
 * they are also passed on, and CompareLinkTable checks that split against a Markdown table that
 * follows a marker in a document. LinkClosure follows passed-on links transitively and records
 * what brought each library in; LinkPath turns that record into a chain, and Forbidden matches
 * library names against fnmatch patterns. ReadBuildGraph has to fill the graph before any of the
 * others are called.
 */
#include "BuildGraph.h"

#include <fnmatch.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace layering {

namespace fs = std::filesystem;

namespace {

// "key value…" with the value running to the end of the line.
bool SplitLine(const std::string& line, std::string* key, std::string* value) {
  // The key is everything before the first blank. A line with no blank, one that starts with a
  // blank, or one whose value is empty (e.g. "dir ") is rejected.
  const size_t blank = line.find(' ');
  if (blank == std::string::npos || blank == 0) return false;
  *key = line.substr(0, blank);
  *value = line.substr(blank + 1);
  return !value->empty();
}

// The fields of "a b c…", the last one running to the end.
bool SplitFields(const std::string& text, size_t count, std::vector<std::string>* fields) {
  fields->clear();
  size_t at = 0;
  // Takes count-1 blank-separated fields, and the last field runs to the end and may hold blanks:
  // "a b c d" with count 3 gives "a", "b", "c d". Two blanks in a row would make an empty field,
  // which is rejected.
  for (size_t i = 0; i + 1 < count; ++i) {
    const size_t blank = text.find(' ', at);
    if (blank == std::string::npos || blank == at) return false;
    fields->push_back(text.substr(at, blank - at));
    at = blank + 1;
  }
  // An empty last field also fails, so each returned field is non-empty.
  if (at >= text.size()) return false;
  fields->push_back(text.substr(at));
  return true;
}

// The arguments of the generator expression "$<NAME:arguments>" split at the top
// level commas, or false when `item` is not one expression as a whole.
bool GeneratorExpression(const std::string& item, std::string* name, std::vector<std::string>* arguments) {
  // The body is the text between "$<" and the final '>'. Four characters is the shortest item that
  // can hold a name, a colon and the brackets.
  if (item.size() < 4 || item.compare(0, 2, "$<") != 0 || item.back() != '>') return false;
  const std::string body = item.substr(2, item.size() - 3);
  // The depth counts nested "$<" openings. A '>' that closes more than was opened means the outer
  // expression ended early: "$<A:x>$<B:y>" has the body "A:x>$<B:y", which fails at its first '>'.
  int depth = 0;
  size_t colon = std::string::npos;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body.compare(i, 2, "$<") == 0) ++depth;
    if (body[i] == '>' && --depth < 0) return false;  // the expression ends before the item does
    // Only the first top-level colon separates the name, so later colons stay in the arguments.
    if (body[i] == ':' && depth == 0 && colon == std::string::npos) colon = i;
  }
  if (colon == std::string::npos) return false;
  *name = body.substr(0, colon);
  arguments->clear();
  std::string current;
  depth = 0;
  // Commas inside nested expressions stay in the current argument: "$<LINK_ONLY:a,$<B:c,d>>" gives
  // the arguments "a" and "$<B:c,d>".
  for (size_t i = colon + 1; i < body.size(); ++i) {
    if (body.compare(i, 2, "$<") == 0) ++depth;
    if (body[i] == '>') --depth;
    if (body[i] == ',' && depth == 0) {
      arguments->push_back(current);
      current.clear();
    } else {
      current += body[i];
    }
  }
  // The last argument is always pushed, so an expression with nothing after its colon yields one
  // empty argument.
  arguments->push_back(current);
  return true;
}

bool IsSourceFile(const std::string& path) {
  // Only files with these extensions are scanned for includes; other sources are not read.
  static const std::set<std::string> kExtensions = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx"};
  return kExtensions.count(fs::path(path).extension().string()) != 0;
}

struct Include {
  bool quoted;
  std::string name;
};

// The include of a line `#include "name"` or `#include <name>` (blanks allowed
// around the '#'); false for any other line.
bool ParseInclude(const std::string& line, Include* include) {
  // Only the first quoted or angled name on the line is taken, and an empty name ("" or <>) is
  // rejected. Includes built from macros are not recognised.
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return false;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return false;
  at = line.find_first_not_of(" \t", at + 7);
  if (at == std::string::npos || (line[at] != '"' && line[at] != '<')) return false;
  const char close = line[at] == '"' ? '"' : '>';
  const size_t end = line.find(close, at + 1);
  if (end == std::string::npos || end == at + 1) return false;
  *include = {close == '"', line.substr(at + 1, end - at - 1)};
  return true;
}

// The #include lines of a file, read once.
class IncludeReader {
 public:
  // Results are cached by the path string. CheckIncludes passes normalised paths, so each file is
  // read once across all targets. The returned reference stays valid because std::map never moves
  // its nodes on insertion. A file that cannot be opened is cached with no includes.
  const std::vector<Include>& Of(const std::string& file) {
    auto found = cache_.find(file);
    if (found != cache_.end()) return found->second;
    std::vector<Include> includes;
    std::ifstream in(file);
    std::string line;
    Include include;
    while (std::getline(in, line))
      if (ParseInclude(line, &include)) includes.push_back(include);
    return cache_.emplace(file, std::move(includes)).first->second;
  }
  size_t FilesRead() const { return cache_.size(); }

 private:
  std::map<std::string, std::vector<Include>> cache_;
};

bool IsFile(const fs::path& path) {
  // The error_code overload makes a missing or unreadable path return false instead of throwing.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::string Normal(const fs::path& path) { return path.lexically_normal().string(); }

bool Within(const std::string& path, const std::string& dir, size_t* length) {
  // Appending "" adds a trailing separator, so "src/a" does not match "src/ab/x.h". The prefix
  // length, separator included, lets callers prefer the deepest folder.
  const std::string prefix = Normal(fs::path(dir) / "");
  *length = prefix.size();
  return path.compare(0, prefix.size(), prefix) == 0;
}

// The component that exports the folder holding `header`, and the length of that
// folder's path; empty when none does.
std::string ExporterOf(const BuildGraph& graph, const std::string& header, size_t* folderLength) {
  std::string owner;
  size_t length = 0;
  *folderLength = 0;
  // The deepest exported folder wins; when two have equal length, the first one listed is kept.
  for (const HeaderExport& e : graph.exports) {
    if (Within(header, e.dir, &length) && length > *folderLength) {
      *folderLength = length;
      owner = e.target;
    }
  }
  return owner;
}

// The components a header in an exported folder belongs to: those that compile
// its source file (X.cpp beside X.h), where any does, else the exporter. A
// folder may hold the headers of several components (strongbox/ holds the room
// logic's and the host's).
std::set<std::string> OwnersOf(const BuildGraph& graph, const std::string& header, const std::string& exporter) {
  std::set<std::string> owners;
  // Removing the extension lets X.h match X.cpp, X.cc and so on. Sources ending in .h are
  // excluded, so the header does not count as its own source.
  const fs::path stem = fs::path(header).replace_extension();
  for (const auto& [name, t] : graph.targets)
    for (const std::string& source : t.sources)
      if (fs::path(source).extension() != ".h" && Normal(fs::path(source).replace_extension()) == stem.string())
        owners.insert(name);
  // The result is never empty when the exporter is non-empty, and CheckIncludes only calls this
  // with a non-empty exporter.
  if (owners.empty()) owners.insert(exporter);
  return owners;
}

// Whether a header that no component exports, found in one of `target`'s include
// folders, is one of its own: no other target claims an include folder closer to
// it (a test that puts tests/ on its path and includes support/TestSupport.h uses
// test_support's header).
bool OwnHeader(const BuildGraph& graph, const std::string& target, const std::string& header) {
  // Claimants are reset whenever a deeper folder turns up, so only the targets whose include
  // folder is closest remain, and ties all count. A header under no include folder at all counts
  // as the target's own.
  size_t closest = 0, length = 0;
  std::set<std::string> claimants;
  for (const auto& [name, t] : graph.targets) {
    for (const std::string& dir : t.includeDirs) {
      if (!Within(header, dir, &length) || length < closest) continue;
      if (length > closest) claimants.clear();
      closest = length;
      claimants.insert(name);
    }
  }
  return claimants.empty() || claimants.count(target) != 0;
}

enum class Found { kNowhere, kBeside, kIncludeFolder, kExport };

// The file an include names: beside the including file or in the target's own
// include folders (quoted includes; `folder` is where it was found), else in a
// folder exported as its first part ("name/rest"). Empty when none holds it (a
// system or Qt header).
std::string Resolve(const BuildGraph& graph, const Target& target, const std::string& file, const Include& include,
                    Found* how, std::string* folder) {
  *how = Found::kNowhere;
  // Quoted includes are looked for beside the including file, then in the target's include folders
  // in their listed order; `folder` is left at the last place tried. Angled includes go straight
  // to the exports.
  if (include.quoted) {
    const fs::path beside = fs::path(file).parent_path() / include.name;
    *how = Found::kBeside;
    *folder = fs::path(file).parent_path().string();
    if (IsFile(beside)) return Normal(beside);
    *how = Found::kIncludeFolder;
    for (const std::string& dir : target.includeDirs) {
      *folder = dir;
      if (IsFile(fs::path(dir) / include.name)) return Normal(fs::path(dir) / include.name);
    }
  }
  *how = Found::kExport;
  // The first path component names the export and the rest must exist under its folder. For
  // "net/Socket.h", an export named "net" must hold Socket.h. A name with no slash never resolves
  // here.
  const size_t slash = include.name.find('/');
  if (slash == std::string::npos) return {};
  const std::string name = include.name.substr(0, slash);
  const std::string rest = include.name.substr(slash + 1);
  for (const HeaderExport& e : graph.exports)
    if (e.name == name && IsFile(fs::path(e.dir) / rest)) return Normal(fs::path(e.dir) / rest);
  *how = Found::kNowhere;
  return {};
}

}  // namespace

// Blank lines are skipped. "export" takes three fields and "target" takes name and type; the later
// keys attach to the most recent target. Any malformed line or unknown key stops the read and puts
// the line in `error`, and the graph keeps whatever was read before it.
bool ReadBuildGraph(std::istream& in, BuildGraph* graph, std::string* error) {
  std::string line, key, value;
  Target* current = nullptr;
  std::vector<std::string> fields;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (!SplitLine(line, &key, &value)) {
      *error = line;
      return false;
    }
    if (key == "export") {
      if (!SplitFields(value, 3, &fields)) {
        *error = line;
        return false;
      }
      graph->exports.push_back({fields[0], fields[1], fields[2]});
    } else if (key == "target") {
      if (!SplitFields(value, 2, &fields)) {
        *error = line;
        return false;
      }
      // operator[] reuses an existing entry, so a repeated target line extends that target's lists
      // instead of replacing them.
      current = &graph->targets[fields[0]];
      current->name = fields[0];
      current->type = fields[1];
    } else if (current == nullptr) {
      *error = line + " (before any target)";
      return false;
    } else if (key == "dir") {
      current->dir = value;
    } else if (key == "source") {
      current->sources.push_back(value);
    } else if (key == "include") {
      current->includeDirs.push_back(value);
    } else if (key == "link") {
      current->links.push_back(value);
    } else if (key == "passes") {
      current->passes.push_back(value);
    } else {
      *error = line;
      return false;
    }
  }
  return true;
}

std::vector<std::string> LinkNames(const std::string& item) {
  // Empty items, items starting with "::@" and linker flags that start with '-' name nothing.
  // Plain names come back unchanged, and generator expressions are unwrapped recursively:
  // "$<BUILD_INTERFACE:$<LINK_ONLY:bar>>" gives bar.
  if (item.empty() || item.compare(0, 3, "::@") == 0 || item.front() == '-') return {};
  std::string name;
  std::vector<std::string> arguments;
  // An item that starts with "$<" but is not a single whole expression is returned as a name as it
  // stands.
  if (!GeneratorExpression(item, &name, &arguments)) return {item};
  size_t first = 0;
  // "$<LINK_LIBRARY:WHOLE_ARCHIVE,foo>" has the arguments "WHOLE_ARCHIVE" and "foo"; skipping the
  // first leaves foo. "$<$<CONFIG:Debug>:x>" has the name "$<CONFIG:Debug>" and yields nothing.
  if (name == "LINK_LIBRARY" || name == "LINK_GROUP") {
    first = 1;  // the feature
  } else if (name != "LINK_ONLY" && name != "BUILD_INTERFACE" && name != "TARGET_NAME_IF_EXISTS") {
    return {};  // conditions and install paths name nothing this tree links
  }
  std::vector<std::string> names;
  for (size_t i = first; i < arguments.size(); ++i)
    for (std::string& inner : LinkNames(arguments[i])) names.push_back(std::move(inner));
  return names;
}

std::vector<IncludeViolation> CheckIncludes(const BuildGraph& graph) {
  std::vector<IncludeViolation> violations;
  IncludeReader reader;
  for (const auto& [name, target] : graph.targets) {
    // Only direct link names are kept, so a header whose owner is reached only through another
    // library's passed-on links is a violation.
    std::set<std::string> linked;
    for (const std::string& item : target.links)
      for (const std::string& library : LinkNames(item)) linked.insert(library);

    std::deque<std::string> files;
    std::set<std::string> seen;
    // `seen` keeps each file to one scan per target and ends include cycles.
    auto add = [&](const fs::path& path) {
      const std::string file = Normal(path);
      if (seen.insert(file).second) files.push_back(file);
    };
    for (const std::string& source : target.sources)
      if (IsSourceFile(source) && IsFile(source)) add(source);

    while (!files.empty()) {
      const std::string file = files.front();
      files.pop_front();
      for (const Include& include : reader.Of(file)) {
        Found how;
        std::string folder;
        const std::string header = Resolve(graph, target, file, include, &how, &folder);
        // Includes that resolve nowhere, such as system or Qt headers, are not checked or
        // followed.
        if (how == Found::kNowhere) continue;
        size_t exportLength = 0, folderLength = 0;
        const std::string exporter = ExporterOf(graph, header, &exportLength);
        // An include folder of the target's own inside an exported one (a
        // library's public header folder within its component's) is its own.
        if (exporter.empty() || (how != Found::kExport && Within(header, folder, &folderLength) &&
                                 folderLength > exportLength)) {
          if (how == Found::kBeside || OwnHeader(graph, name, header)) add(header);
          continue;
        }
        // Headers of the target's own are scanned further. Another component's headers are not
        // followed, so their includes are judged only against their owner.
        const std::set<std::string> owners = OwnersOf(graph, header, exporter);
        if (owners.count(name) != 0) {
          add(header);
          continue;
        }
        bool direct = false;
        for (const std::string& owner : owners) direct = direct || linked.count(owner) != 0;
        // When none of the owners is linked, the first owner in sorted order is reported.
        if (!direct) violations.push_back({name, file, include.name, *owners.begin()});
      }
    }
  }
  return violations;
}

std::vector<std::string> ConditionalLinks(const BuildGraph& graph) {
  std::vector<std::string> found;
  for (const auto& [name, target] : graph.targets)
    for (const auto* items : {&target.links, &target.passes})
      for (const std::string& item : *items)
        if (item.find("$<TARGET_NAME_IF_EXISTS:") != std::string::npos) found.push_back(name + ": " + item);
  return found;
}

std::map<std::string, std::string> LinkClosure(const BuildGraph& graph, const std::string& target) {
  std::map<std::string, std::string> closure;
  const auto self = graph.targets.find(target);
  if (self == graph.targets.end()) return closure;
  // Breadth-first, so the first route found to a library is the one recorded; an empty origin
  // means a direct link. Only passed-on links of reached targets are followed, and libraries
  // outside the graph are kept but not expanded.
  std::deque<std::pair<std::string, std::string>> todo;  // library, what brought it
  for (const std::string& item : self->second.links)
    for (const std::string& library : LinkNames(item)) todo.emplace_back(library, "");
  while (!todo.empty()) {
    const auto [library, from] = todo.front();
    todo.pop_front();
    // Skipping the target itself keeps a cycle back to it out of its own closure.
    if (library == target || !closure.emplace(library, from).second) continue;
    const auto ours = graph.targets.find(library);
    if (ours == graph.targets.end()) continue;
    for (const std::string& item : ours->second.passes)
      for (const std::string& next : LinkNames(item)) todo.emplace_back(next, library);
  }
  return closure;
}

DirectLinks LinksOf(const BuildGraph& graph, const std::string& target) {
  DirectLinks result;
  const auto self = graph.targets.find(target);
  if (self == graph.targets.end()) return result;
  // Only targets in the graph that are not object libraries are listed; external libraries and
  // object libraries are left out.
  auto ours = [&](const std::string& name) {
    const auto found = graph.targets.find(name);
    return found != graph.targets.end() && found->second.type != "OBJECT_LIBRARY";
  };
  std::set<std::string> passed;
  // An item in passes wrapped in "$<LINK_ONLY:" does not make a link public, while every other
  // passed-on name does. An interface library's links are all public.
  for (const std::string& item : self->second.passes)
    if (item.compare(0, 12, "$<LINK_ONLY:") != 0)
      for (const std::string& name : LinkNames(item)) passed.insert(name);
  const bool interface = self->second.type == "INTERFACE_LIBRARY";
  for (const std::string& item : self->second.links)
    for (const std::string& name : LinkNames(item))
      if (ours(name)) (interface || passed.count(name) ? result.publicLinks : result.privateLinks).insert(name);
  return result;
}

namespace {

// The names of a table cell: words in backticks, or bare words; "—" is none.
std::set<std::string> CellNames(const std::string& cell) {
  std::set<std::string> names;
  std::istringstream words(cell);
  std::string word;
  while (words >> word) {
    std::string name;
    // Backticks and commas are stripped from each word, so "`a`, `b`" gives a and b. A lone em
    // dash or hyphen means no names.
    for (char c : word)
      if (c != '`' && c != ',') name += c;
    if (!name.empty() && name != "—" && name != "-") names.insert(name);
  }
  return names;
}

std::string Join(const std::set<std::string>& names) {
  if (names.empty()) return "none";
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

}  // namespace

std::vector<std::string> CompareLinkTable(const BuildGraph& graph, std::istream& document) {
  std::vector<std::string> differences;
  std::string line;
  // Skips to the marker line. Without the marker the document is used up, no rows are read, and
  // the missing table is reported.
  while (std::getline(document, line) && line.find("<!-- checked: links -->") == std::string::npos) {
  }
  std::map<std::string, DirectLinks> table;
  int row = 0;
  // The table ends at the first empty line or the first line that does not start with '|'; the
  // first two rows are skipped.
  while (std::getline(document, line) && !line.empty() && line.front() == '|') {
    if (++row <= 2) continue;  // the header and the separator
    std::vector<std::string> cells;
    // Dropping the leading '|' makes cells[0] the target column. A trailing '|' adds no empty
    // cell, because getline stops at the end.
    std::istringstream fields(line.substr(1));
    std::string cell;
    while (std::getline(fields, cell, '|')) cells.push_back(cell);
    const std::set<std::string> target = CellNames(cells.empty() ? "" : cells[0]);
    // A row needs at least three cells and exactly one name in the first; a later row for the same
    // target replaces an earlier one.
    if (cells.size() < 3 || target.size() != 1) {
      differences.push_back("not a row of the table: " + line);
      continue;
    }
    table[*target.begin()] = {CellNames(cells[1]), CellNames(cells[2])};
  }
  if (table.empty()) differences.push_back("no table of links after <!-- checked: links -->");
  for (const auto& [name, written] : table) {
    if (graph.targets.count(name) == 0) {
      differences.push_back(name + ": no such target");
      continue;
    }
    const DirectLinks actual = LinksOf(graph, name);
    if (actual.publicLinks != written.publicLinks)
      differences.push_back(name + " links publicly " + Join(actual.publicLinks) + ", the table says " +
                            Join(written.publicLinks));
    if (actual.privateLinks != written.privateLinks)
      differences.push_back(name + " links privately " + Join(actual.privateLinks) + ", the table says " +
                            Join(written.privateLinks));
    // Every library actually linked needs a row of its own, so the table covers the whole graph it
    // mentions.
    for (const auto* links : {&actual.publicLinks, &actual.privateLinks})
      for (const std::string& library : *links)
        if (table.count(library) == 0) differences.push_back(name + " links " + library + ", which has no row");
  }
  return differences;
}

// A library is forbidden when some plain pattern matches it and no "!" pattern does, whatever
// their order. With "core_*,!core_base", core_util is forbidden and core_base is allowed. An empty
// pattern matches only an empty name.
bool Forbidden(const std::string& patterns, const std::string& library) {
  bool forbidden = false;
  std::istringstream list(patterns);
  std::string pattern;
  while (std::getline(list, pattern, ',')) {
    const bool allows = !pattern.empty() && pattern.front() == '!';
    if (allows) pattern.erase(0, 1);
    if (fnmatch(pattern.c_str(), library.c_str(), 0) != 0) continue;
    if (allows) return false;
    forbidden = true;
  }
  return forbidden;
}

std::string LinkPath(const std::map<std::string, std::string>& closure, const std::string& target,
                     const std::string& library) {
  // Walks back through the "what brought it" entries until it reaches a direct link. With the
  // closure {b: "", c: "b"}, target t and library c give "t -> b -> c", and a library not in the
  // closure gives "t -> library".
  std::vector<std::string> chain{library};
  for (auto at = closure.find(library); at != closure.end() && !at->second.empty(); at = closure.find(at->second))
    chain.push_back(at->second);
  std::string path = target;
  for (auto name = chain.rbegin(); name != chain.rend(); ++name) path += " -> " + *name;
  return path;
}

}  // namespace layering
