# Launch on demand by system notification.
#
# project_launch_events(<target> BUS_NAME <name> NOTIFICATIONS <notification>...
#                       [ACTIVITIES <identifier> <interval seconds> <grace seconds>...])
#   Declares that the daemon <target>, which owns <name> on the bus (declared with
#   project_service), is started by the notification service when one of the
#   notifications is posted while no process of it listens, and that those names are on
#   its notification event stream (platform/launch/EventStream.h). Writes
#   ${PROJECT_LAUNCH_EVENTS_DIR}/<name>.json, which the notification service reads when
#   it starts. Each ACTIVITIES triple declares a repeating background activity, whose
#   criteria the daemon reads when it checks in (platform/launch/LaunchConfiguration.h).

# Set on every include, since a variable is seen only in the including directory.
set(PROJECT_LAUNCH_EVENTS_DIR ${CMAKE_BINARY_DIR}/share/launch-events)
include_guard(GLOBAL)
file(MAKE_DIRECTORY ${PROJECT_LAUNCH_EVENTS_DIR})

function(project_launch_events target)
  cmake_parse_arguments(ARG "" "BUS_NAME" "NOTIFICATIONS;ACTIVITIES" ${ARGN})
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
  list(LENGTH ARG_ACTIVITIES count)
  math(EXPR leftover "${count} % 3")
  if(NOT leftover EQUAL 0)
    message(FATAL_ERROR "project_launch_events(${target}): ACTIVITIES takes identifier, interval and grace period")
  endif()
  if(count GREATER 0)
    string(JSON json SET "${json}" activities "[]")
    set(index 0)
    while(ARG_ACTIVITIES)
      list(POP_FRONT ARG_ACTIVITIES identifier interval grace)
      if(NOT interval MATCHES "^[0-9]+$" OR NOT grace MATCHES "^[0-9]+$")
        message(FATAL_ERROR "project_launch_events(${target}): ${identifier} needs whole seconds")
      endif()
      string(JSON json SET "${json}" activities ${index}
             "{\"identifier\": \"${identifier}\", \"interval\": ${interval}, \"gracePeriod\": ${grace}}")
      math(EXPR index "${index} + 1")
    endwhile()
  endif()
  string(REPLACE "@EXECUTABLE@" "$<TARGET_FILE:${target}>" json "${json}")
  # The build's own directory, whichever directory declares the daemon: the variable above
  # is not seen where this file was included elsewhere.
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/share/launch-events/${ARG_BUS_NAME}.json CONTENT "${json}\n")
endfunction()
