// The project's build graph as CMake wrote it at configure time
// (folio_write_build_graph in cmake/Folio.cmake), and the two rules the layering
// tests hold it to:
//   - a target includes a header of another component only when it links that
//     component directly (a header reached through a link of a link compiles,
//     but hides a dependency that the picture of the layers does not show);
//   - a program's link closure holds no library it must not load.
#pragma once

#include <istream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace layering {

struct Target {
  std::string name;
  std::string type;  // EXECUTABLE, STATIC_LIBRARY, INTERFACE_LIBRARY, ...
  std::string dir;   // its CMakeLists.txt's folder
  std::vector<std::string> sources;
  std::vector<std::string> includeDirs;  // its own, inside the source tree
  std::vector<std::string> links;        // direct links, as CMake keeps them
  std::vector<std::string> passes;       // links it passes on to what links it
};

// `target` publishes the headers of folder `dir` as "name/…".
struct HeaderExport {
  std::string target;
  std::string name;
  std::string dir;
};

struct BuildGraph {
  std::map<std::string, Target> targets;
  std::vector<HeaderExport> exports;
};

// Reads the file CMake wrote. False, with the line in `error`, when a line is not
// of the format.
bool ReadBuildGraph(std::istream& in, BuildGraph* graph, std::string* error);

// The libraries a link item names: generator expressions that wrap a library are
// unwrapped ($<LINK_ONLY:x>, $<LINK_LIBRARY:FEATURE,x,y>, $<BUILD_INTERFACE:x>,
// $<TARGET_NAME_IF_EXISTS:x>); linker flags and CMake's folder markers name none.
std::vector<std::string> LinkNames(const std::string& item);

struct IncludeViolation {
  std::string target;
  std::string file;     // the file with the #include
  std::string include;  // as written
  std::string owner;    // the component whose header it is
};

// Reads the sources of every target, and the headers of its own that they include,
// for includes of headers in another component's exported folder (written
// "name/Header.h") that the target does not link directly.
std::vector<IncludeViolation> CheckIncludes(const BuildGraph& graph);

// Link items that drop a missing library without a word
// ($<TARGET_NAME_IF_EXISTS:…>), as "target: item".
std::vector<std::string> ConditionalLinks(const BuildGraph& graph);

// Every library linked into `target`: its direct links and, through each of the
// project's targets among them, the links that target passes on. Each maps to the
// library that brought it in (empty for a direct link).
std::map<std::string, std::string> LinkClosure(const BuildGraph& graph, const std::string& target);

// The project's libraries that a target links directly, split by whether it
// passes them on to what links it. Object libraries (compiled into whatever links
// them) are left out.
struct DirectLinks {
  std::set<std::string> publicLinks;
  std::set<std::string> privateLinks;
};
DirectLinks LinksOf(const BuildGraph& graph, const std::string& target);

// Where a table of links in a document differs from the graph, one line each. The
// table follows the line "<!-- checked: links -->": rows "| `target` | public
// links | private links |" (names in backticks, "—" for none) after a header and
// a separator row. Every library that a row's target links needs a row too.
std::vector<std::string> CompareLinkTable(const BuildGraph& graph, std::istream& document);

// Whether `library` is one that `patterns` forbid: a comma-separated list of
// shell patterns ("Qt6::*"), where a pattern after '!' allows what it matches
// ("Qt6::*,!Qt6::Core": any of Qt but its core).
bool Forbidden(const std::string& patterns, const std::string& library);

// "a -> b -> library": how `library` of a LinkClosure of `target` came in.
std::string LinkPath(const std::map<std::string, std::string>& closure, const std::string& target,
                     const std::string& library);

}  // namespace layering
