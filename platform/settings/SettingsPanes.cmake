# Settings pane bundles and the programs that load them.
#
# project_settings_pane(<Name> IDENTIFIER <id> TITLE <display name> SOURCES ...
#                       [RESOURCES <file>...] [DEPS <library>...] [DATA_SOURCE <class>])
#   A pane bundle laid out in <build>/settings-panes/<Name>.bundle: its Info.plist, the
#   shared object <Name> and the resources (row lists, <language>.lproj/<table>.strings),
#   copied with their folders. It compiles against platform_settings and DEPS but links
#   none of them: its host gives it their code (project_settings_pane_host). DATA_SOURCE
#   names the class of the rows' data source, which the host hands the pane's controller.
#
# project_settings_pane_host(<target>)
#   A program that loads pane bundles: it exports its symbols and holds the whole of the
#   libraries the panes call into, so a pane finds every function it needs in it.

function(project_settings_pane name)
  cmake_parse_arguments(ARG "" "IDENTIFIER;TITLE;DATA_SOURCE" "SOURCES;RESOURCES;DEPS" ${ARGN})
  set(data_source "")
  if(ARG_DATA_SOURCE)
    set(data_source "\n  <key>dataSourceClass</key><string>${ARG_DATA_SOURCE}</string>")
  endif()
  set(dir ${PROJECT_BINARY_DIR}/settings-panes/${name}.bundle)
  file(WRITE ${dir}/Info.plist.new "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<plist version=\"1.0\">
<dict>
  <key>CFBundleIdentifier</key><string>${ARG_IDENTIFIER}</string>
  <key>CFBundleDisplayName</key><string>${ARG_TITLE}</string>
  <key>CFBundleExecutable</key><string>${name}</string>
  <key>CFBundleDevelopmentRegion</key><string>en</string>${data_source}
</dict>
</plist>
")
  configure_file(${dir}/Info.plist.new ${dir}/Info.plist COPYONLY)
  file(REMOVE ${dir}/Info.plist.new)
  add_library(settings_pane_${name} MODULE ${ARG_SOURCES})
  set_target_properties(settings_pane_${name} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${name} LIBRARY_OUTPUT_DIRECTORY ${dir})
  project_bundle_headers(settings_pane_${name} DEPS platform_settings ${ARG_DEPS})
  foreach(resource ${ARG_RESOURCES})
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${resource} ${dir}/${resource} COPYONLY)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PROJECT_SETTINGS_PANE_TARGETS settings_pane_${name})
endfunction()

function(project_settings_pane_host target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  # The music pane changes the watch's music choices through musicsyncd, which answers
  # only the processes that load the panes.
  project_grant_entitlement(com.orvek.musicsyncd.client TARGETS ${target})
  set(libraries platform_settings platform_settings_synced platform_contacts platform_watchface platform_apps
      platform_bundle platform_notify platform_appcatalog_registry platform_metrics platform_crypto)
  # The passcode pane's paired-unlock client, device-management settings and unlock manager.
  list(APPEND libraries platform_pairedunlock platform_policy platform_device)
  # The protocol-buffer codec of the workout pane's diagnostics records, and the fitness
  # library's workout settings of the activity and health panes.
  list(APPEND libraries platform_protobuf platform_health)
  # The health details pane waits for the health store on the platform's semaphore.
  list(APPEND libraries platform_dispatch)
  set(whole)
  foreach(library ${libraries})
    list(APPEND whole $<TARGET_FILE:${library}>)
  endforeach()
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${whole} "LINKER:--no-whole-archive")
  target_link_libraries(${target} PRIVATE ${libraries})
  # The feature panes' own libraries (clock, calendar, photos).
  project_link_whole(${target} LIBRARIES platform_watchface_clock platform_calendar platform_tones platform_photos
    platform_photos_preferences)
  project_paths(${target} SETTINGS_PANES_DIR "${PROJECT_BINARY_DIR}/settings-panes")
  # The music pane's client of the music-sync service and the phone's music library.
  project_link_whole(${target} LIBRARIES platform_media_musicsync)
  # The passcode pane's payment-pass agent connection.
  project_link_whole(${target} LIBRARIES platform_passes)
endfunction()

# project_phone_settings_pane_libraries(<target>)
#   A pane host of the phone's own settings (after project_settings_pane_host): it also
#   holds the health UI library with its list icons, the app catalogue and the log its
#   panes call into.
function(project_phone_settings_pane_libraries target)
  project_link_whole(${target} LIBRARIES platform_healthui platform_healthui_icons platform_appcatalog platform_log)
endfunction()
