# Helpers that every area uses, so that targets look alike.

# project_library(<name> SOURCES ... [DEPS ...])
#   A static library of one facility or deliverable.
function(project_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# project_test(<name> SOURCES ... [DEPS ...])
#   A GoogleTest executable registered with ctest case by case.
function(project_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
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
