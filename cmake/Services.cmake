# Bus services and entitlements of the project's executables.
#
# project_service(<target> BUS_NAME <name> [STARTS_THROUGH <first name>]
#                 [ENTITLEMENTS <file.json> | <key=value>...])
#   Generates the D-Bus activation file ${PROJECT_SERVICES_DIR}/<name>.service, which
#   starts the built executable when a client calls the name, and records its
#   entitlements (if given) in the manifest. A further name of a daemon that serves
#   several gives STARTS_THROUGH its first: a call to it starts the daemon through the
#   first name's activation (platform/launch/start-through), so that clients of two names
#   arriving together start one process, not one each.
# project_entitlements(<target> <file.json> | <key=value>...)
#   Records the entitlements of any executable (clients too) in the manifest.
# project_grant_entitlement(<key> TARGETS <target>...)
#   Grants the boolean entitlement <key> to each target on top of what it declares (a
#   target that declares nothing gets it alone): for a right that many test programs
#   share with one daemon. A target that is not built (benchmarks off) is passed over.
#
# The manifest ${PROJECT_ENTITLEMENTS_MANIFEST} is one JSON object keyed by each
# executable's absolute path in the build tree. A JSON file is read relative to the
# calling directory and must hold an object; in the key=value form, true, false and
# numbers are written as such and anything else as a string.

set(PROJECT_SERVICES_DIR ${CMAKE_BINARY_DIR}/share/dbus-1/services)
set(PROJECT_ENTITLEMENTS_MANIFEST ${CMAKE_BINARY_DIR}/share/entitlements.json)
file(MAKE_DIRECTORY ${PROJECT_SERVICES_DIR})

function(_project_entitlements_json out)
  list(LENGTH ARGN count)
  if(count EQUAL 1 AND ARGN MATCHES "\\.json$")
    get_filename_component(path "${ARGN}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(READ "${path}" json)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    string(JSON type ERROR_VARIABLE problem TYPE "${json}")
    if(problem OR NOT type STREQUAL "OBJECT")
      message(FATAL_ERROR "entitlements file ${path} must hold one JSON object ${problem}")
    endif()
  else()
    set(json "{}")
    foreach(pair IN LISTS ARGN)
      if(NOT pair MATCHES "^([^=]+)=(.*)$")
        message(FATAL_ERROR "entitlement \"${pair}\" is not key=value")
      endif()
      set(key "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
      if(value MATCHES "^(true|false|-?[0-9]+(\\.[0-9]+)?)$")
        string(JSON json SET "${json}" "${key}" "${value}")
      else()
        string(REPLACE "\\" "\\\\" value "${value}")
        string(REPLACE "\"" "\\\"" value "${value}")
        string(JSON json SET "${json}" "${key}" "\"${value}\"")
      endif()
    endforeach()
  endif()
  set(${out} "${json}" PARENT_SCOPE)
endfunction()

function(project_entitlements target)
  _project_entitlements_json(json ${ARGN})
  get_property(known GLOBAL PROPERTY PROJECT_ENTITLEMENT_TARGETS)
  if(target IN_LIST known)
    message(FATAL_ERROR "entitlements of ${target} are declared twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY PROJECT_ENTITLEMENT_TARGETS ${target})
  set_property(GLOBAL PROPERTY PROJECT_ENTITLEMENTS_OF_${target} "${json}")
endfunction()

function(project_grant_entitlement key)
  cmake_parse_arguments(ARG "" "" "TARGETS" ${ARGN})
  foreach(target IN LISTS ARG_TARGETS)
    set_property(GLOBAL APPEND PROPERTY PROJECT_GRANTS_OF_${target} "${key}")
    set_property(GLOBAL APPEND PROPERTY PROJECT_GRANTED_TARGETS ${target})
  endforeach()
endfunction()

function(project_service target)
  cmake_parse_arguments(ARG "" "BUS_NAME;STARTS_THROUGH" "ENTITLEMENTS" ${ARGN})
  if(NOT ARG_BUS_NAME)
    message(FATAL_ERROR "project_service(${target}) needs BUS_NAME")
  endif()
  get_property(names GLOBAL PROPERTY PROJECT_SERVICE_NAMES)
  if(ARG_BUS_NAME IN_LIST names)
    message(FATAL_ERROR "the bus name ${ARG_BUS_NAME} is declared twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY PROJECT_SERVICE_NAMES ${ARG_BUS_NAME})
  if(ARG_STARTS_THROUGH)
    if(NOT ARG_STARTS_THROUGH IN_LIST names)
      message(FATAL_ERROR "${ARG_BUS_NAME} starts through ${ARG_STARTS_THROUGH}, which is not declared before it")
    endif()
    set(exec "$<TARGET_FILE:launch-start-through> ${ARG_STARTS_THROUGH} ${ARG_BUS_NAME}")
    add_dependencies(${target} launch-start-through)
  else()
    set(exec "$<TARGET_FILE:${target}>")
  endif()
  file(GENERATE OUTPUT ${PROJECT_SERVICES_DIR}/${ARG_BUS_NAME}.service
       CONTENT "[D-BUS Service]\nName=${ARG_BUS_NAME}\nExec=${exec}\n")
  if(ARG_ENTITLEMENTS)
    project_entitlements(${target} ${ARG_ENTITLEMENTS})
  endif()
endfunction()

# Written once every directory has declared its executables.
function(_project_write_entitlements_manifest)
  get_property(targets GLOBAL PROPERTY PROJECT_ENTITLEMENT_TARGETS)
  get_property(granted GLOBAL PROPERTY PROJECT_GRANTED_TARGETS)
  list(APPEND targets ${granted})
  list(REMOVE_DUPLICATES targets)
  set(content "{")
  set(separator "")
  foreach(target IN LISTS targets)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_property(json GLOBAL PROPERTY PROJECT_ENTITLEMENTS_OF_${target})
    if(NOT json)
      set(json "{}")
    endif()
    get_property(grants GLOBAL PROPERTY PROJECT_GRANTS_OF_${target})
    foreach(key IN LISTS grants)
      string(JSON json SET "${json}" "${key}" true)
    endforeach()
    string(APPEND content "${separator}\n  \"$<TARGET_FILE:${target}>\": ${json}")
    set(separator ",")
  endforeach()
  string(APPEND content "\n}\n")
  file(GENERATE OUTPUT ${PROJECT_ENTITLEMENTS_MANIFEST} CONTENT "${content}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _project_write_entitlements_manifest)
