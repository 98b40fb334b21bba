# Shared build helpers.

add_compile_options(-Wall -Wextra)

if(FOLIO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(FOLIO_LIBFUZZER)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Adds every child folder of DIR that has a CMakeLists.txt, in name order, and looks
# further down into folders that have none, so that a new tool, test group, benchmark
# or fuzz target only needs its own folder.
function(folio_add_children dir)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY "${child}")
      continue()
    endif()
    if(EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    else()
      folio_add_children("${child}")
    endif()
  endforeach()
endfunction()

# folio_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [NO_GUI])
# One GoogleTest program registered with CTest; every test runs with Qt's
# offscreen platform and our trace output off. NO_GUI: the tests run without any
# application object, for code that must work without one.
function(folio_add_test name)
  cmake_parse_arguments(ARG "NO_GUI" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_NO_GUI)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gtest Threads::Threads)
  else()
    # test_main (tests/support) makes a QApplication before the tests run.
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_main GTest::gtest Threads::Threads)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;FOLIO_TRACE=0;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# folio_add_fuzz(NAME SOURCES ... [LIBS ...] CORPUS dir)
# A libFuzzer target. With FOLIO_LIBFUZZER it links libFuzzer; otherwise it links a
# small driver that replays the committed corpus, and that replay is a test.
function(folio_add_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(FOLIO_LIBFUZZER)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_dependencies(fuzz_targets ${name})
  set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS}")
  if(FOLIO_LIBFUZZER)
    # FOLIO_FUZZ_SECONDS at configure time sets how long each target fuzzes as a test.
    set(seconds "$ENV{FOLIO_FUZZ_SECONDS}")
    if(seconds STREQUAL "")
      set(seconds 10)
    endif()
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus")
    add_test(NAME ${name} COMMAND ${name} -max_total_time=${seconds} -timeout=10
             "${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus" ${corpus})
  else()
    add_test(NAME ${name} COMMAND ${name} ${corpus})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")
endfunction()

# folio_export_headers(TARGET DIR AS NAME)
# DIR becomes the one include folder that TARGET gives to whatever links it,
# published in the build tree as a folder NAME of its own, so that its headers are
# included as "NAME/Header.h" without putting DIR's parent, and with it every
# neighbouring component, on anybody's include path. A component therefore sees
# exactly the headers of the components it links. Several targets may publish
# folders under one NAME (the layers of platform/); a header belongs to the target
# whose folder holds it, or to the one that compiles its source file where another
# one does (strongbox/ServerHost.h is strongbox_host's). The layering test reads
# these exports.
function(folio_export_headers target dir)
  cmake_parse_arguments(ARG "" "AS" "" ${ARGN})
  # A header-only component gives its folder to whatever links it, like the others.
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  if(NOT ARG_AS)
    message(FATAL_ERROR "folio_export_headers(${target} ...): AS NAME is missing")
  endif()
  set(root ${CMAKE_BINARY_DIR}/exports/${target})
  file(MAKE_DIRECTORY ${root})
  # A link left by an earlier layout of the sources is replaced.
  if(IS_SYMLINK ${root}/${ARG_AS})
    file(READ_SYMLINK ${root}/${ARG_AS} current)
    if(NOT current STREQUAL dir)
      file(REMOVE ${root}/${ARG_AS})
    endif()
  endif()
  if(NOT EXISTS ${root}/${ARG_AS})
    file(CREATE_LINK ${dir} ${root}/${ARG_AS} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
  set_property(GLOBAL APPEND PROPERTY FOLIO_HEADER_EXPORTS "${target}|${ARG_AS}|${dir}")
endfunction()

# folio_add_end_component(NAME SOURCES ... [LIBS PUBLIC ... PRIVATE ...])
# One subsystem of libend.so as a static library `end_NAME`, so that its tests link
# exactly what they exercise. LIBS goes to target_link_libraries as it stands:
# PUBLIC for what the component's headers include, PRIVATE for what only its
# sources use. libend.so links the embedding component, which links the rest.
function(folio_add_end_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(end_${name} STATIC ${ARG_SOURCES})
  folio_export_headers(end_${name} ${PROJECT_SOURCE_DIR}/end/${name} AS ${name})
  target_link_libraries(end_${name} ${ARG_LIBS})
endfunction()

# The targets defined in DIR and the folders below it.
function(folio_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    folio_targets_below(${child} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# folio_write_build_graph(FILE)
# Writes what the layering tests (tests/layering) check against: every target of
# the project with its folder, its sources, its own include folders in the source
# tree, its direct links and the links it passes on, and the header folders each
# target exports under its name. Called once every target exists.
function(folio_write_build_graph file)
  set(text "")
  get_property(exports GLOBAL PROPERTY FOLIO_HEADER_EXPORTS)
  foreach(export IN LISTS exports)
    string(REPLACE "|" ";" fields "${export}")
    list(GET fields 0 target)
    list(GET fields 1 name)
    list(GET fields 2 dir)
    string(APPEND text "export ${target} ${name} ${dir}\n")
  endforeach()
  folio_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    string(APPEND text "target ${target} ${type}\n" "dir ${dir}\n")
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(sources "")
      set(includes "")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(sources ${target} SOURCES)
      get_target_property(includes ${target} INCLUDE_DIRECTORIES)
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
    foreach(list sources includes links passed)
      if(NOT ${list})
        set(${list} "")
      endif()
    endforeach()
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${source}")
        set(source "${dir}/${source}")
      endif()
      string(APPEND text "source ${source}\n")
    endforeach()
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" include "${include}")
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${include}" NORMALIZE in_sources)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${include}" NORMALIZE in_build)
      if(in_sources AND NOT in_build)
        string(APPEND text "include ${include}\n")
      endif()
    endforeach()
    foreach(link IN LISTS links)
      string(APPEND text "link ${link}\n")
    endforeach()
    foreach(link IN LISTS passed)
      string(APPEND text "passes ${link}\n")
    endforeach()
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
