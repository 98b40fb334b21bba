// layering-check: holds the build graph that CMake wrote to the layering rules.
//   layering-check includes BUILD-GRAPH
//       every header of another component is included only by targets that link
//       that component directly, and no link is dropped silently when its
//       library is missing
//   layering-check links BUILD-GRAPH TARGET PATTERNS [TARGET PATTERNS ...]
//       no library in TARGET's link closure is one that PATTERNS forbid
//       ("Qt6::*,!Qt6::Core": shell patterns, '!' for what is allowed)
//   layering-check document BUILD-GRAPH FILE
//       the table of links in FILE (docs/ARCHITECTURE.md) is the graph's
// Exit status 0 when the rules hold, 1 when they do not, 2 for a wrong call.
#include <cstdio>
#include <fstream>
#include <string>

#include "BuildGraph.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: layering-check includes BUILD-GRAPH\n"
               "       layering-check links BUILD-GRAPH TARGET PATTERNS [TARGET PATTERNS ...]\n"
               "       layering-check document BUILD-GRAPH FILE\n");
  return 2;
}

int RunIncludes(const layering::BuildGraph& graph) {
  const auto violations = layering::CheckIncludes(graph);
  for (const auto& v : violations)
    std::printf("%s: #include \"%s\" is a header of %s, which %s does not link directly\n", v.file.c_str(),
                v.include.c_str(), v.owner.c_str(), v.target.c_str());
  const auto conditional = layering::ConditionalLinks(graph);
  for (const std::string& link : conditional)
    std::printf("%s: a link that is dropped without a word when the library is missing\n", link.c_str());
  if (!violations.empty() || !conditional.empty()) {
    std::printf("layering-check: %zu include(s) of components not linked directly, %zu conditional link(s)\n",
                violations.size(), conditional.size());
    return 1;
  }
  std::printf("layering-check: %zu targets include only headers of what they link directly\n",
              graph.targets.size());
  return 0;
}

int RunLinks(const layering::BuildGraph& graph, int count, char** pairs) {
  int failures = 0;
  for (int i = 0; i + 1 < count; i += 2) {
    const std::string target = pairs[i];
    if (graph.targets.count(target) == 0) {
      std::printf("%s: no such target\n", target.c_str());
      ++failures;
      continue;
    }
    const auto closure = layering::LinkClosure(graph, target);
    int found = 0;
    for (const auto& [library, from] : closure) {
      if (!layering::Forbidden(pairs[i + 1], library)) continue;
      std::printf("%s links %s: %s\n", target.c_str(), library.c_str(),
                  layering::LinkPath(closure, target, library).c_str());
      ++found;
    }
    if (found == 0)
      std::printf("%s: none of its %zu linked libraries is one of %s\n", target.c_str(), closure.size(), pairs[i + 1]);
    failures += found;
  }
  return failures == 0 ? 0 : 1;
}

int RunDocument(const layering::BuildGraph& graph, const char* file) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "layering-check: cannot read %s\n", file);
    return 2;
  }
  const auto differences = layering::CompareLinkTable(graph, in);
  for (const std::string& difference : differences) std::printf("%s: %s\n", file, difference.c_str());
  if (!differences.empty()) return 1;
  std::printf("layering-check: the table of links in %s is the build graph's\n", file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "layering-check: cannot read %s\n", argv[2]);
    return 2;
  }
  layering::BuildGraph graph;
  std::string error;
  if (!layering::ReadBuildGraph(in, &graph, &error)) {
    std::fprintf(stderr, "layering-check: %s: not a build graph line: %s\n", argv[2], error.c_str());
    return 2;
  }
  if (command == "includes" && argc == 3) return RunIncludes(graph);
  if (command == "document" && argc == 4) return RunDocument(graph, argv[3]);
  if (command == "links" && argc >= 5 && (argc - 3) % 2 == 0) return RunLinks(graph, argc - 3, argv + 3);
  return Usage();
}
