# Launch on demand by system notification.
#
# project_launch_events(<target> BUS_NAME <name> NOTIFICATIONS <notification>...)
#   Declares that the daemon <target>, which owns <name> on the bus (declared with
#   project_service), is started by the notification service when one of the
#   notifications is posted while no process of it listens, and that those names are on
#   its notification event stream (platform/launch/EventStream.h). Writes
#   ${PROJECT_LAUNCH_EVENTS_DIR}/<name>.json, which the notification service reads when
#   it starts.

# Set on every include, since a variable is seen only in the including directory.
set(PROJECT_LAUNCH_EVENTS_DIR ${CMAKE_BINARY_DIR}/share/launch-events)
include_guard(GLOBAL)
file(MAKE_DIRECTORY ${PROJECT_LAUNCH_EVENTS_DIR})

function(project_launch_events target)
  cmake_parse_arguments(ARG "" "BUS_NAME" "NOTIFICATIONS" ${ARGN})
  if(NOT ARG_BUS_NAME OR NOT ARG_NOTIFICATIONS)
    message(FATAL_ERROR "project_launch_events(${target}) needs BUS_NAME and NOTIFICATIONS")
  endif()
  get_property(names GLOBAL PROPERTY PROJECT_LAUNCH_EVENT_NAMES)
  if(ARG_BUS_NAME IN_LIST names)
    message(FATAL_ERROR "launch events of ${ARG_BUS_NAME} are declared twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY PROJECT_LAUNCH_EVENT_NAMES ${ARG_BUS_NAME})
  set(json "{}")
  string(JSON json SET "${json}" busName "\"${ARG_BUS_NAME}\"")
  string(JSON json SET "${json}" executable "\"@EXECUTABLE@\"")
  string(JSON json SET "${json}" notifications "[]")
  set(index 0)
  foreach(name IN LISTS ARG_NOTIFICATIONS)
    string(REPLACE "\\" "\\\\" name "${name}")
    string(REPLACE "\"" "\\\"" name "${name}")
    string(JSON json SET "${json}" notifications ${index} "\"${name}\"")
    math(EXPR index "${index} + 1")
  endforeach()
  string(REPLACE "@EXECUTABLE@" "$<TARGET_FILE:${target}>" json "${json}")
  file(GENERATE OUTPUT ${PROJECT_LAUNCH_EVENTS_DIR}/${ARG_BUS_NAME}.json CONTENT "${json}\n")
endfunction()
