# project_paths(<target> <NAME> <value> [<NAME> <value> ...])
#   Gives the target's code each value as the macro NAME, a C string: a path in the build or
#   source tree, a program's $<TARGET_FILE:...> (any generator expression).
#
# A compile definition would put the value on every compile command of the target, and the
# compiler cache rewrites the paths of -I and the like under its base directory but not the
# value of a -D: from a checkout at another path (every CI run's fresh clone) each object of
# the target would compile again. Here the values are defined in one small generated source
# of the target's own (never batched), the only object that differs between two checkouts;
# the target's other sources see them through a header, forced into each, whose text holds
# the names only. NAME stands for an array of unknown size, not a literal: code that joins it
# to a string literal builds the string at run time instead.
function(project_paths target)
  list(LENGTH ARGN count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "project_paths(${target}): expected NAME value pairs, got: ${ARGN}")
  endif()
  get_property(started TARGET ${target} PROPERTY PROJECT_PATHS SET)
  if(NOT started)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(dir ${binary_dir}/project-paths/${target})
    set(source ${dir}/project_paths.cpp)
    target_sources(${target} PRIVATE ${source})
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES GENERATED TRUE
                                SKIP_UNITY_BUILD_INCLUSION TRUE)
    # Found on the target's own include path, by a name the same in every checkout.
    target_include_directories(${target} PRIVATE ${dir})
    target_compile_options(${target} PRIVATE "SHELL:-include project_paths.h")
    # Written once every folder has given the target its values (a deferred call reads its
    # variables when it runs: the names are put in now).
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _project_paths_write [[${target}]] [[${dir}]])")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY PROJECT_PATHS ${ARGN})
endfunction()

function(_project_paths_write target dir)
  get_target_property(pairs ${target} PROJECT_PATHS)
  # The symbols carry the target's name: a program and a library it links may each have a
  # value of the same NAME, and hidden, neither takes the other's from a shared library.
  string(MAKE_C_IDENTIFIER "${target}" id)
  set(header "// The paths ${target} was given (cmake/ProjectPaths.cmake); their values are in project_paths.cpp.\n")
  string(APPEND header "#pragma once\n")
  set(source "// The paths ${target} was given (cmake/ProjectPaths.cmake).\n")
  set(names)
  list(LENGTH pairs count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET pairs ${index} name)
    list(GET pairs ${next} value)
    if(name IN_LIST names)
      message(FATAL_ERROR "project_paths(${target}): ${name} given twice")
    endif()
    list(APPEND names ${name})
    set(symbol project_path_${id}_${name})
    string(APPEND header "__attribute__((visibility(\"hidden\"))) extern const char ${symbol}[];\n")
    string(APPEND header "#define ${name} (${symbol})\n")
    string(APPEND source "extern const char ${symbol}[] = R\"path(${value})path\";\n")
  endforeach()
  file(GENERATE OUTPUT ${dir}/project_paths.h CONTENT "${header}")
  file(GENERATE OUTPUT ${dir}/project_paths.cpp CONTENT "${source}")
endfunction()
