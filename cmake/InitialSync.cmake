# The programs of a whole initial sync, for the tests and the benchmark that run one: the
# target waits for them to be built and knows each one's path.
function(uses_initial_sync_processes target)
  add_dependencies(${target} quellind sprendald notify-service radio-sim wrist-sim messaging-linkd gorvand quivard pelcord
                   veskprefsyncd fennild hostrand braxild Tolmera phone-fixture sync-check)
  project_paths(${target}
    WRIST_SIM_PATH "$<TARGET_FILE:wrist-sim>"
    MESSAGING_LINKD_PATH "$<TARGET_FILE:messaging-linkd>"
    GORVAND_PATH "$<TARGET_FILE:gorvand>"
    QUIVARD_PATH "$<TARGET_FILE:quivard>"
    PELCORD_PATH "$<TARGET_FILE:pelcord>"
    VESKPREFSYNCD_PATH "$<TARGET_FILE:veskprefsyncd>"
    FENNILD_PATH "$<TARGET_FILE:fennild>"
    HOSTRAND_PATH "$<TARGET_FILE:hostrand>"
    BRAXILD_PATH "$<TARGET_FILE:braxild>"
    TOLMERA_PATH "$<TARGET_FILE:Tolmera>"
    QUELLIND_PATH "$<TARGET_FILE:quellind>"
    PHONE_FIXTURE_PATH "$<TARGET_FILE:phone-fixture>"
    SYNC_CHECK_PATH "$<TARGET_FILE:sync-check>")
endfunction()
