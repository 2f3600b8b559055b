# Helpers that every area uses, so that targets look alike.

# PROJECT_SHARED_LIBS builds every project_library() shared. The test trees use it (on by
# default in a sanitized tree, so that a tree configured by hand links as CI's does): a test
# program then links its own code only, where a static link copies the whole stack under it
# into each of some two hundred programs (a sanitized tree of about 40 GB, most of its
# build time in links). The release tree that scripts/run uses stays static.
#
# One copy of every library per process holds either way: an executable and the shared
# libraries it loads share each library's single .so, and a bundle loaded with dlopen binds
# to the host's copy (project_bundle_headers). A static library of plain add_library() that
# two shared libraries both link would be copied into each, with its globals twice: those
# use PROJECT_LIBRARY_TYPE too.
set(shared_by_default OFF)
if(SANITIZE)
  set(shared_by_default ON)
endif()
option(PROJECT_SHARED_LIBS "Build the project's libraries shared (the test trees)" ${shared_by_default})
if(PROJECT_SHARED_LIBS)
  set(PROJECT_LIBRARY_TYPE SHARED)
else()
  set(PROJECT_LIBRARY_TYPE STATIC)
endif()
# Every library a target names is loaded with it, as in a sanitized link (where the
# compiler drops its default --as-needed): a host that exports its libraries to the bundles
# it loads (project_settings_pane_host) must hold those its own code never calls.
if(PROJECT_SHARED_LIBS)
  add_link_options(LINKER:--no-as-needed)
endif()
# A shared library links what its code calls, checked at its own link. Not with clang's
# sanitizers, whose runtime only executables link (a library's calls into it stay open
# until the program loads it).
set(PROJECT_LIBRARY_NO_UNDEFINED "")
if(PROJECT_SHARED_LIBS AND (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT SANITIZE))
  set(PROJECT_LIBRARY_NO_UNDEFINED "LINKER:--no-undefined")
endif()

# PROJECT_UNITY_BUILD compiles each target's sources in batches of PROJECT_UNITY_BATCH_SIZE,
# each batch one translation unit: the headers a batch shares are parsed once rather than
# once a file. Off by default: it changes no program, only how long a cold build takes.
#
# The batches are written here rather than by CMake's own unity build, whose files include
# each source by its absolute path: the compiler cache's direct lookup hashes a batch's text,
# so from a checkout at another path (every CI run's fresh clone) it finds a batch only after
# running the preprocessor over it, and not at all where a path stays in the output. Ours
# include each source by its path relative to the batch, the same text from every checkout.
option(PROJECT_UNITY_BUILD "Compile each target's sources in batches (unity build)" OFF)
# Sixteen a batch rather than eight takes about a tenth off a cold tree's compile (the headers a
# target's sources share are parsed, and their inline functions compiled, half as often) for
# about 2 GB of memory at the largest batch's compile.
set(PROJECT_UNITY_BATCH_SIZE 16 CACHE STRING "Sources in one unity batch")
if(PROJECT_UNITY_BUILD)
  # GCC takes a type of a source's anonymous namespace, used in a class the source defines,
  # for one shared between files once that source is included into a batch; it is not.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
  endif()
  include(UnitySeparate)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL project_unity_batches ${CMAKE_SOURCE_DIR})
endif()

# Every C++ source of a target that can share a batch: not generated, without compile
# options or definitions of its own, and not one listed to compile alone
# (PROJECT_UNITY_SEPARATE, cmake/UnitySeparate.cmake).
function(_project_unity_candidates out target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(found)
  if(NOT sources)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  foreach(source ${sources})
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
    if(rel IN_LIST PROJECT_UNITY_SEPARATE OR rel MATCHES "^\\.\\.")
      continue()
    endif()
    set(own FALSE)
    foreach(property GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                     SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    if(NOT own)
      list(APPEND found ${path})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_project_unity_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      list(APPEND found ${target})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Writes every folder's batches, then those of its sub-folders. A source file's
# HEADER_FILE_ONLY belongs to its folder, not to one target: a source two targets of a
# folder compile is batched only where each of them can batch it.
function(project_unity_batches dir)
  _project_unity_targets(targets ${dir})
  set(all_candidates)
  set(refused)
  foreach(target ${targets})
    _project_unity_candidates(candidates_${target} ${target})
    list(APPEND all_candidates ${candidates_${target}})
  endforeach()
  # A source is refused where a target of the folder compiles it by itself (not a candidate
  # there, or the target's only one); refusing it may leave another target one source, so
  # until nothing changes.
  foreach(target ${targets})
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(paths_${target})
    foreach(source ${sources})
      if(NOT source MATCHES "^\\$<")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
        list(APPEND paths_${target} ${path})
      endif()
    endforeach()
  endforeach()
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(target ${targets})
      set(batchable_${target})
      foreach(path ${candidates_${target}})
        if(NOT path IN_LIST refused)
          list(APPEND batchable_${target} ${path})
        endif()
      endforeach()
      list(LENGTH batchable_${target} count)
      if(count LESS 2)
        set(batchable_${target})
      endif()
      foreach(path ${paths_${target}})
        if(path IN_LIST all_candidates AND NOT path IN_LIST refused AND NOT path IN_LIST batchable_${target})
          list(APPEND refused ${path})
          set(changed TRUE)
        endif()
      endforeach()
    endforeach()
  endwhile()
  foreach(target ${targets})
    _project_unity_write(${target} "${batchable_${target}}")
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    project_unity_batches(${subdirectory})
  endforeach()
endfunction()

# Groups <sources> of <target> into batches <binary dir>/unity/<target>_<n>.cpp. A file is
# written only when what it holds changes, so that configuring again rebuilds nothing; a
# source left alone at the end compiles by itself.
function(_project_unity_write target sources)
  list(LENGTH sources count)
  if(count LESS 2)
    return()
  endif()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(unity_dir ${binary_dir}/unity)
  set(batch 0)
  set(batches)
  while(count GREATER 1)
    set(take ${PROJECT_UNITY_BATCH_SIZE})
    if(take GREATER count)
      set(take ${count})
    endif()
    set(members)
    foreach(i RANGE 1 ${take})
      list(POP_FRONT sources member)
      list(APPEND members ${member})
    endforeach()
    math(EXPR count "${count} - ${take}")
    set(file ${unity_dir}/${target}_${batch}.cpp)
    set(content "// One compile of ${take} sources of ${target}, written by the build's configuration.\n")
    foreach(member ${members})
      file(RELATIVE_PATH rel ${unity_dir} ${member})
      string(APPEND content "#include \"${rel}\"\n")
    endforeach()
    set(old "")
    if(EXISTS ${file})
      file(READ ${file} old)
    endif()
    if(NOT old STREQUAL content)
      file(WRITE ${file} "${content}")
    endif()
    set_source_files_properties(${members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    list(APPEND batches ${file})
    math(EXPR batch "${batch} + 1")
  endwhile()
  target_sources(${target} PRIVATE ${batches})
endfunction()

# project_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   A library of one facility or deliverable: static, or shared with PROJECT_SHARED_LIBS
#   (the test trees). Its headers are "<folder>/<file>.h" for whatever links it (see the
#   include roots below). DEPS: the libraries whose headers its own headers include, which
#   its users get too. PRIVATE_DEPS: those only its sources include. A shared one must name
#   every library its code calls (PROJECT_LIBRARY_NO_UNDEFINED fails its link otherwise),
#   which a static one leaves to whatever links it last.
function(project_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} ${PROJECT_LIBRARY_TYPE} ${ARG_SOURCES})
  if(PROJECT_LIBRARY_TYPE STREQUAL "SHARED")
    # No <name>_EXPORTS define: the objects compile with the very commands of the static
    # build, so both hit the same compiler cache.
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
    # A library's calls to its own functions bind inside it at its link. Otherwise each
    # process looks every such call up at run time through the whole list of loaded
    # libraries (over a hundred in a daemon of the test tree), about a quarter of the
    # processor time of a sanitized daemon's start. Data keeps its one definition per
    # process, so statics, vtables and type information stay shared; no library of the
    # project defines a function that another one's is meant to replace.
    target_link_options(${name} PRIVATE LINKER:-Bsymbolic-functions)
    if(PROJECT_LIBRARY_NO_UNDEFINED)
      target_link_options(${name} PRIVATE ${PROJECT_LIBRARY_NO_UNDEFINED})
    endif()
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  project_include_root(root ${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(${name} PUBLIC ${root})
  set_target_properties(${name} PROPERTIES PROJECT_INCLUDE_ROOT ${root})
endfunction()

# project_app_layer(<name> [BELOW <library>...] [FOLDERS <folder>...] [SOURCES <file>...]
#                   [PRIVATE_DEPS ...])
#   One layer of an app (apps/COMPOSITION.md): the sources of its folders (each one's *.cpp)
#   and those it names, a library whose users get the layers below it (BELOW), so that a
#   call up a layer fails the lower library's own link.
function(project_app_layer name)
  cmake_parse_arguments(ARG "" "" "BELOW;FOLDERS;SOURCES;PRIVATE_DEPS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(ARG_FOLDERS)
    list(TRANSFORM ARG_FOLDERS APPEND "/*.cpp" OUTPUT_VARIABLE patterns)
    list(TRANSFORM patterns PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    file(GLOB globbed CONFIGURE_DEPENDS ${patterns})
    list(APPEND sources ${globbed})
  endif()
  project_library(${name} SOURCES ${sources} DEPS ${ARG_BELOW} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
endfunction()

# project_headers(<name> [FOLDERS <sub-folder>...] [DEPS ...])
#   Headers that their users cannot get by linking a library: those of a folder without a
#   library, or shared by a library and the components it links. An interface target that
#   gives the current folder's headers (with FOLDERS: only those sub-folders) to whatever
#   links it. DEPS: the libraries those headers include.
function(project_headers name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPS" ${ARGN})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  if(NOT ARG_FOLDERS)
    project_include_root(root ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(root ${PROJECT_BINARY_DIR}/header-roots/${name})
    file(MAKE_DIRECTORY ${root}/${rel})
    foreach(folder ${ARG_FOLDERS})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${root}/${rel}/${folder} SYMBOLIC)
    endforeach()
  endif()
  target_include_directories(${name} INTERFACE ${root})
endfunction()

# project_bundle_headers(<target> DEPS ...)
#   A bundle (a shared object a host loads with dlopen) compiles against its host's
#   libraries but links none of them: their symbols come from the host at load time, so the
#   bundle registers into the host's own registries rather than a copy of them. It gets
#   the headers of DEPS (and of what they link publicly) without their code.
function(project_bundle_headers target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  foreach(dep ${ARG_DEPS})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# project_link_whole(<target> LIBRARIES ...)
#   Links LIBRARIES whole into <target>, in one linker option (separate ones would be folded
#   into one another), whether or not the target's own code calls each of their functions.
function(project_link_whole target)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  set(archives)
  foreach(library ${ARG_LIBRARIES})
    string(APPEND archives ",$<TARGET_FILE:${library}>")
  endforeach()
  target_link_options(${target} PRIVATE "LINKER:--whole-archive${archives},--no-whole-archive")
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
endfunction()

# project_bundle_host(<target> LIBRARIES ...)
#   A host of such bundles: it links LIBRARIES whole and exports their symbols, so that a
#   bundle finds every function it calls in them, whether or not the host calls it itself.
function(project_bundle_host target)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  project_link_whole(${target} LIBRARIES ${ARG_LIBRARIES})
endfunction()

# PROJECT_TEST_OPTIMIZATION: the optimisation of the test programs' own sources, where it
# differs from the tree's (the release tests build theirs with -Og). What those tests check
# is the libraries and programs under them, compiled as the tree is; a test body's code only
# calls and compares, and optimising it fully is a third of its compile for nothing.
set(PROJECT_TEST_OPTIMIZATION "" CACHE STRING "Optimisation of the test programs' own sources")

# project_test(<name> SOURCES ... [DEPS ...])
#   A GoogleTest executable registered with ctest case by case. DEPS: every library whose
#   headers it includes; of its own folder's headers it needs none. A folder whose cases keep
#   more than a core busy (their processes' CPU seconds over their wall seconds, under the
#   sanitizers), or whose many processes must not be starved by as many tests beside them,
#   sets PROJECT_TEST_PROCESSORS, so that `ctest -j` counts each case as that many slots; a
#   case whose processes mostly wait on one another counts as one, whatever their number.
#   A folder may set PROJECT_TEST_TIMEOUT (seconds, 120 by default) for cases that run a whole road,
#   and PROJECT_TEST_COST (about their seconds) for those, so that a tree without ctest's record
#   of earlier runs still starts the longest first rather than end the suite waiting on them.
function(project_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(PROJECT_TEST_OPTIMIZATION)
    target_compile_options(${name} PRIVATE ${PROJECT_TEST_OPTIMIZATION})
  endif()
  set(timeout 120)
  if(PROJECT_TEST_TIMEOUT)
    set(timeout ${PROJECT_TEST_TIMEOUT})
  endif()
  set(properties TIMEOUT ${timeout})
  if(PROJECT_TEST_PROCESSORS)
    list(APPEND properties PROCESSORS ${PROJECT_TEST_PROCESSORS})
  endif()
  if(PROJECT_TEST_COST)
    list(APPEND properties COST ${PROJECT_TEST_COST})
  endif()
  # A parameterised case is named by its index (or its own name), not by its parameter's
  # printed value: a value's text has spaces, or for a record its bytes, addresses included,
  # and ctest's record of each test's time is read a word at a time, so such a case would
  # have no time recorded and start last, however long it runs.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${properties})
endfunction()

# project_test_costs(<name> CASE SECONDS [CASE SECONDS ...])
#   The cost of each named case of the test program <name> (about its seconds), where its
#   cases take very different times, in place of the PROJECT_TEST_COST they share: read by
#   ctest after the cases are discovered, so that it starts each one by its own length.
function(project_test_costs name)
  set(content "")
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  while(count GREATER 1)
    list(POP_FRONT pairs case seconds)
    string(APPEND content "set_tests_properties(\"${case}\" PROPERTIES COST ${seconds})\n")
    list(LENGTH pairs count)
  endwhile()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_costs.cmake")
  file(WRITE "${file}" "${content}")
  # After the discovered cases' own file, which gtest_discover_tests added before.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# project_fuzzer(<name> SOURCES ... DEPS ... CORPUS <dir>)
#   With clang and BUILD_FUZZERS: a libFuzzer binary, part of the target `fuzzers`, and
#   listed in <build>/fuzz-targets/<name> (its binary, then its corpus) for scripts/fuzz.
#   Always: a runner that feeds every file of the seed corpus to the same entry point,
#   registered as a ctest test, so the corpus is exercised by every build.
function(project_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_corpus ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/corpus_runner.cpp)
  target_link_libraries(${name}_corpus PRIVATE ${ARG_DEPS})
  add_test(NAME fuzz_corpus.${name} COMMAND ${name}_corpus ${ARG_CORPUS})
  if(BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    if(NOT TARGET fuzzers)
      add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${name})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name} CONTENT "$<TARGET_FILE:${name}>\n${ARG_CORPUS}\n")
  endif()
endfunction()

# add_each_subdirectory([EXCEPT name...])
#   Adds every sub-folder of the current source folder that has a CMakeLists.txt, so an
#   area gains a component by gaining a folder.
function(add_each_subdirectory)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${entries})
    get_filename_component(name ${dir} NAME)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt AND NOT name IN_LIST ARG_EXCEPT)
      add_subdirectory(${name})
    endif()
  endforeach()
endfunction()

# ---- Include roots ----
#
# Nothing includes from the top of the tree. Each source folder F that defines targets has
# an include root in the build tree, <build>/include-roots/F, which holds F's own entries at
# F's path (<root>/F/<entry> -> <source>/F/<entry>), leaving out sub-folders that are
# components of their own (those with a CMakeLists.txt). So "F/X.h" resolves for a target
# only when the target has F's root:
# - a library made with project_library() gives its folder's root to whatever links it;
# - every other target (tests, executables, fuzzers) has its own folder's root.
# A target that includes a header of a library it neither links nor shares a folder with
# fails to build.

# Sets <out> to the include root of source folder <dir>, making it on first use.
function(project_include_root out dir)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  set(root ${PROJECT_BINARY_DIR}/include-roots/${rel})
  set(${out} ${root} PARENT_SCOPE)
  get_property(made GLOBAL PROPERTY PROJECT_INCLUDE_ROOT_${rel})
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY PROJECT_INCLUDE_ROOT_${rel} TRUE)
  set(mirror ${root}/${rel})
  file(MAKE_DIRECTORY ${mirror})
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  set(wanted)
  foreach(entry ${entries})
    get_filename_component(name ${entry} NAME)
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      continue()
    endif()
    list(APPEND wanted ${name})
    set(link ${mirror}/${name})
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} target)
      if(target STREQUAL entry)
        continue()
      endif()
    endif()
    file(CREATE_LINK ${entry} ${link} SYMBOLIC)
  endforeach()
  # Entries that went away, or became components of their own, leave the root.
  file(GLOB present LIST_DIRECTORIES true RELATIVE ${mirror} ${mirror}/*)
  foreach(name ${present})
    if(NOT name IN_LIST wanted)
      file(REMOVE ${mirror}/${name})
    endif()
  endforeach()
endfunction()

# Gives every target under <dir> that has no include root yet its own folder's root: an
# executable for itself, a library (one made with plain add_library) for its users too.
function(project_give_folder_roots dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(rooted ${target} PROJECT_INCLUDE_ROOT)
    if(rooted)
      continue()
    elseif(type STREQUAL "EXECUTABLE")
      project_include_root(root ${dir})
      target_include_directories(${target} PRIVATE ${root})
    elseif(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      project_include_root(root ${dir})
      target_include_directories(${target} PUBLIC ${root})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    project_give_folder_roots(${subdirectory})
  endforeach()
endfunction()

# Once every folder is read.
cmake_language(DEFER CALL project_give_folder_roots ${CMAKE_CURRENT_SOURCE_DIR})
