// The layering rules on small made-up trees: which includes break the rule of
// direct links, how link items are read, and what a program's link closure holds.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "BuildGraph.h"

namespace {

namespace fs = std::filesystem;
using layering::BuildGraph;

// Components in a scratch folder, described in the text CMake writes:
//   low            low/Low.h
//   mid            mid/Mid.h, which includes low/Low.h; links low and passes it on
//   plat_core/gui  two layers that both publish "plat/…": plat/core/Core.h, plat/gui/Gui.h
//   support        support/Helper.h, which includes low/Low.h; its include folder is support/
//   core, host     box/ published by core, which holds core's Core.h and host's
//                  Host.h (host compiles box/Host.cpp)
//   app            app/main.cpp and app/Own.h, published as "app/…"; the root
//                  is an include folder of its own
class Components : public ::testing::Test {
 protected:
  // Makes a fresh scratch tree for each test. mkdtemp replaces the trailing XXXXXX in the string's
  // own buffer, so `pattern` holds the created folder's path afterwards. plat/gui/Gui.h includes
  // "plat/Core.h", which only resolves because both plat layers publish under the same name
  // "plat".
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "layering-XXXXXX").string();
    // ASSERT_NE returns from SetUp on failure, and the test body is then skipped instead of
    // writing into an empty root.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    Write("low/Low.h", "#pragma once\n");
    Write("mid/Mid.h", "#pragma once\n#include \"low/Low.h\"\n");
    Write("plat/core/Core.h", "#pragma once\n");
    Write("plat/gui/Gui.h", "#pragma once\n#include \"plat/Core.h\"\n");
    Write("support/Helper.h", "#pragma once\n#include \"low/Low.h\"\n");
    Write("box/Core.h", "#pragma once\n");
    Write("box/Host.h", "#pragma once\n");
    Write("box/Host.cpp", "#include \"box/Host.h\"\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& name, const std::string& text) {
    // std::ofstream creates no folders, so the parents are made first. Writing again truncates the
    // file, which is how each table case replaces app's files.
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << text;
  }

  // The graph with app's main.cpp and Own.h as given and app linking `links`.
  BuildGraph Graph(const std::string& main, const std::string& own, const std::vector<std::string>& links) {
    // Every call rewrites app/main.cpp and app/Own.h in the same root, so each case sees only its
    // own sources while the rest of the tree stays fixed.
    Write("app/main.cpp", main);
    Write("app/Own.h", own);
    const std::string r = root_.string();
    // Each "dir", "include", "source", "link" and "passes" line belongs to the target line above
    // it, and an "export" line may stand anywhere (core's comes before its target). support has an
    // include folder but no export, so its headers belong to no exported folder. app's include
    // folder is the root, so "app/Own.h" and "Own.h" both reach the same file. notes.txt is a
    // source that holds no includes.
    std::string text = "export low low " + r + "/low\n" + "export mid mid " + r + "/mid\n" +
                       "export plat_core plat " + r + "/plat/core\n" + "export plat_gui plat " + r + "/plat/gui\n" +
                       "export app app " + r + "/app\n" +
                       "target low INTERFACE_LIBRARY\ndir " + r + "/low\n" +
                       "target mid STATIC_LIBRARY\ndir " + r + "/mid\nlink low\npasses low\n" +
                       "target plat_core STATIC_LIBRARY\ndir " + r + "/plat\n" +
                       "target plat_gui STATIC_LIBRARY\ndir " + r + "/plat\nlink plat_core\npasses plat_core\n" +
                       "target support STATIC_LIBRARY\ndir " + r + "/support\ninclude " + r + "/support\n" +
                       "export core box " + r + "/box\ntarget core STATIC_LIBRARY\ndir " + r + "/box\n" +
                       "target host STATIC_LIBRARY\ndir " + r + "/box\nsource " + r + "/box/Host.cpp\nlink core\n" +
                       "target app EXECUTABLE\ndir " + r + "/app\ninclude " + r + "\nsource " + r + "/app/main.cpp\n" +
                       "source " + r + "/app/notes.txt\n";
    // The extra links are appended last, so they attach to app, the last target written.
    for (const std::string& link : links) text += "link " + link + "\n";
    std::istringstream in(text);
    BuildGraph graph;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // On failure, the partly read graph is still returned.
    EXPECT_TRUE(layering::ReadBuildGraph(in, &graph, &error)) << error;
    return graph;
  }

  fs::path root_;
};

TEST_F(Components, AHeaderOfAComponentNeedsADirectLinkToIt) {
  struct Case {
    const char* what;
    std::string main, own;
    std::vector<std::string> links;
    // The entries are in the order CheckIncludes reports them.
    std::vector<std::string> expected;  // "file include owner", file relative to the root
  } cases[] = {
      {"a linked component", "#include \"mid/Mid.h\"\n", "", {"mid"}, {}},
      {"reached only through another link", "#include \"mid/Mid.h\"\n#include \"low/Low.h\"\n", "", {"mid"},
       {"app/main.cpp low/Low.h low"}},
      {"a link in a generator expression", "#include \"low/Low.h\"\n", "", {"$<LINK_LIBRARY:WHOLE_ARCHIVE,low>"}, {}},
      {"the layer that holds the header", "#include \"plat/Gui.h\"\n", "", {"plat_core"},
       {"app/main.cpp plat/Gui.h plat_gui"}},
      {"the lower layer, linked", "#include \"plat/Core.h\"\n", "", {"plat_core"}, {}},
      {"the upper layer alone for a lower header", "#include \"plat/Core.h\"\n", "", {"plat_gui"},
       {"app/main.cpp plat/Core.h plat_core"}},
      {"angle brackets", "#  include <low/Low.h>\n", "", {}, {"app/main.cpp low/Low.h low"}},
      {"commented out", "// #include \"low/Low.h\"\n/* #include \"low/Low.h\" */\n", "", {}, {}},
      {"in a header beside the source", "#include \"Own.h\"\n", "#include \"low/Low.h\"\n", {},
       {"app/Own.h low/Low.h low"}},
      {"in a header the target publishes", "#include \"app/Own.h\"\n", "#include \"low/Low.h\"\n", {},
       {"app/Own.h low/Low.h low"}},
      {"a header of another target's include folder", "#include \"support/Helper.h\"\n", "", {}, {}},
      {"a header of the component that compiles its source", "#include \"box/Host.h\"\n", "", {"host"}, {}},
      {"that header with only the folder's publisher linked", "#include \"box/Host.h\"\n", "", {"core"},
       {"app/main.cpp box/Host.h host"}},
      {"not a component's header", "#include \"other/Thing.h\"\n#include \"low/Missing.h\"\n#include <vector>\n",
       "", {}, {}},
  };
  for (const Case& c : cases) {
    const BuildGraph graph = Graph(c.main, c.own, c.links);
    std::vector<std::string> found;
    // The other targets must raise nothing: box/Host.cpp includes a header of its own component,
    // and mid and plat_gui link what their headers include.
    for (const auto& v : layering::CheckIncludes(graph)) {
      EXPECT_EQ(v.target, "app") << c.what;
      // The reported file is an absolute path, so it is made relative to the root before it is
      // compared with the expected text.
      found.push_back(fs::path(v.file).lexically_relative(root_).string() + " " + v.include + " " + v.owner);
    }
    EXPECT_EQ(found, c.expected) << c.what;
  }
}

// Nested wrappers unwrap all the way down. $<INSTALL_INTERFACE:…> names no library. "::@" markers,
// with or without an address after them, and '-' linker flags yield an empty list.
TEST(LinkNames, UnwrapsLibrariesAndDropsFlags) {
  struct Case {
    const char* item;
    std::vector<std::string> names;
  } cases[] = {
      {"end_imaging", {"end_imaging"}},
      {"Qt6::Core", {"Qt6::Core"}},
      {"$<LINK_ONLY:coding>", {"coding"}},
      {"$<LINK_LIBRARY:WHOLE_ARCHIVE,a,b>", {"a", "b"}},
      {"$<TARGET_NAME_IF_EXISTS:end_import>", {"end_import"}},
      {"$<LINK_ONLY:$<LINK_LIBRARY:WHOLE_ARCHIVE,a>>", {"a"}},
      {"$<INSTALL_INTERFACE:include>", {}},
      {"::@(0x55d0c1a2b3c0)", {}},
      {"::@", {}},
      {"-Wl,--as-needed", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(layering::LinkNames(c.item), c.names) << c.item;
}

// Like Components::Graph, but the graph comes only from text, with no files behind it.
BuildGraph ReadText(const std::string& text) {
  std::istringstream in(text);
  BuildGraph graph;
  std::string error;
  EXPECT_TRUE(layering::ReadBuildGraph(in, &graph, &error)) << error;
  return graph;
}

// Worked closure for driver. raster is linked directly; raster passes imaging and, unwrapped from
// LINK_ONLY, poppler; imaging passes jpeg. That makes 4 entries, and the linker flag adds none.
// host links server, which passes nothing on, so core and Qt6::Core stay out of host's closure.
TEST(LinkClosure, FollowsWhatEachLibraryPassesOn) {
  const BuildGraph graph = ReadText(
      "target driver EXECUTABLE\nlink raster\nlink -Wl,--as-needed\n"
      "target raster STATIC_LIBRARY\nlink imaging\nlink poppler\npasses imaging\npasses $<LINK_ONLY:poppler>\n"
      "target imaging STATIC_LIBRARY\nlink jpeg\npasses $<LINK_ONLY:jpeg>\n"
      "target server SHARED_LIBRARY\nlink core\nlink Qt6::Core\n"
      "target host EXECUTABLE\nlink server\n");
  const auto driver = layering::LinkClosure(graph, "driver");
  EXPECT_EQ(driver.size(), 4u);
  ASSERT_EQ(driver.count("jpeg"), 1u);
  // The path is rebuilt backwards from each library's entry: jpeg came from imaging, imaging from
  // raster, and raster has an empty source because driver links it directly.
  EXPECT_EQ(layering::LinkPath(driver, "driver", "jpeg"), "driver -> raster -> imaging -> jpeg");
  EXPECT_EQ(layering::LinkPath(driver, "driver", "raster"), "driver -> raster");
  // A shared library keeps what it links privately.
  const auto host = layering::LinkClosure(graph, "host");
  EXPECT_EQ(host.size(), 1u);
  EXPECT_EQ(host.count("Qt6::Core"), 0u);
  // A name that is not a target yields an empty closure rather than an error.
  EXPECT_TRUE(layering::LinkClosure(graph, "nothing").empty());
}

// An exception allows a library wherever it stands in the list. A pattern must match the whole
// name, so "Qt6::Gui" does not forbid "Qt6::GuiPrivate".
TEST(Forbidden, ShellPatternsWithExceptions) {
  struct Case {
    const char* patterns;
    const char* library;
    bool forbidden;
  } cases[] = {
      {"Qt6::*", "Qt6::Core", true},
      {"Qt6::*", "end_imaging", false},
      {"Qt6::*,!Qt6::Core", "Qt6::Core", false},
      {"Qt6::*,!Qt6::Core", "Qt6::Widgets", true},
      {"!Qt6::Core,Qt6::*", "Qt6::Core", false},
      {"Qt6::Gui,Qt6::Widgets", "Qt6::Gui", true},
      {"Qt6::Gui,Qt6::Widgets", "Qt6::GuiPrivate", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(layering::Forbidden(c.patterns, c.library), c.forbidden) << c.patterns << " " << c.library;
}

TEST(BuildGraph, ConditionalLinksAndBadLinesAreReported) {
  // The item is reported exactly as written, after the target's name.
  const BuildGraph graph = ReadText("target documents STATIC_LIBRARY\nlink $<TARGET_NAME_IF_EXISTS:end_import>\n");
  EXPECT_EQ(layering::ConditionalLinks(graph),
            std::vector<std::string>{"documents: $<TARGET_NAME_IF_EXISTS:end_import>"});
  // Each text fails for its own reason: a link with no target before it, a target without a type,
  // an export with two fields instead of three, and an unknown keyword.
  for (const char* text : {"link a\n", "target\n", "export a b\n", "colour blue\n"}) {
    std::istringstream in(text);
    BuildGraph ignored;
    std::string error;
    EXPECT_FALSE(layering::ReadBuildGraph(in, &ignored, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace

namespace {

TEST(LinkTable, MatchesTheGraphRowByRow) {
  // lib passes base on and keeps extra; res is an object library, left out.
  const BuildGraph graph = ReadText(
      "target app EXECUTABLE\nlink lib\nlink res\n"
      "target lib STATIC_LIBRARY\nlink base\nlink extra\npasses base\npasses $<LINK_ONLY:extra>\n"
      "target base INTERFACE_LIBRARY\n"
      "target extra STATIC_LIBRARY\n"
      "target res OBJECT_LIBRARY\n");
  // The marker line comes first, then a header row and a separator row, which hold no targets. The
  // table rows start only after these.
  const std::string head = "# Map\n<!-- checked: links -->\n| Target | Public | Private |\n|---|---|---|\n";
  const std::string app = "| `app` | — | `lib` |\n", base = "| `base` | — | — |\n", extra = "| `extra` | — | — |\n";
  struct Case {
    const char* what;
    std::string document;
    std::vector<std::string> differences;
  } cases[] = {
      {"the graph's table", head + app + "| `lib` | `base` | `extra` |\n" + base + extra + "\nMore text.\n", {}},
      {"a private link missing", head + app + "| `lib` | `base` | — |\n" + base + extra,
       {"lib links privately extra, the table says none"}},
      {"public and private swapped", head + app + "| `lib` | `extra` | `base` |\n" + base + extra,
       {"lib links publicly base, the table says extra", "lib links privately extra, the table says base"}},
      {"a linked library without a row", head + app + "| `lib` | `base` | `extra` |\n" + base,
       {"lib links extra, which has no row"}},
      {"a row of nothing", head + app + "| `lib` | `base` | `extra` |\n" + base + extra + "| `ghost` | — | — |\n",
       {"ghost: no such target"}},
      {"no table", "# Map\n" + app, {"no table of links after <!-- checked: links -->"}},
  };
  for (const Case& c : cases) {
    // Each case gets a new stream, because CompareLinkTable reads its stream to the end.
    std::istringstream in(c.document);
    EXPECT_EQ(layering::CompareLinkTable(graph, in), c.differences) << c.what;
  }
}

}  // namespace
