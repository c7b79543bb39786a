# The fuzz targets, each fuzz/fuzz_<name>.cpp with its seed corpus in
# fuzz/corpus/<name>/. Shared by the libFuzzer build and the corpus replay tests.
# Every fuzz/fuzz_<name>.cpp is a target: adding a file adds the target.
file(GLOB _nostr_fuzz_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)
set(NOSTR_FUZZ_TARGETS "")
foreach(_nostr_fuzz_file IN LISTS _nostr_fuzz_files)
  get_filename_component(_nostr_fuzz_name ${_nostr_fuzz_file} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" _nostr_fuzz_name ${_nostr_fuzz_name})
  list(APPEND NOSTR_FUZZ_TARGETS ${_nostr_fuzz_name})
endforeach()
# Targets over code of the nostr tool compile that code in (the tool is not a library).
set(NOSTR_FUZZ_SOURCES_tool_json ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/json_out.cpp)
set(NOSTR_FUZZ_INCLUDES_tool_json ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr)
set(NOSTR_FUZZ_SOURCES_line_reader ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/line_reader.cpp)
set(NOSTR_FUZZ_INCLUDES_line_reader ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr)
set(NOSTR_FUZZ_SOURCES_tool_text ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/terminal_text.cpp)
set(NOSTR_FUZZ_INCLUDES_tool_text ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr)
set(NOSTR_FUZZ_SOURCES_tool_args ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/cli.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/key_args.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/terminal_text.cpp)
set(NOSTR_FUZZ_INCLUDES_tool_args ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr)
set(NOSTR_FUZZ_SOURCES_tool_key ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/cli.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/secret.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/password.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/terminal_text.cpp)
set(NOSTR_FUZZ_INCLUDES_tool_key ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr)
set(NOSTR_FUZZ_SOURCES_relay_config ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/relay_config.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/cli.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/terminal_text.cpp)
set(NOSTR_FUZZ_INCLUDES_relay_config ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr)
# The client target plays relays with the tool tests' scripted relay.
set(NOSTR_FUZZ_SOURCES_relay_client ${CMAKE_CURRENT_LIST_DIR}/../tests/tool/fake_relay.cpp)
set(NOSTR_FUZZ_INCLUDES_relay_client ${CMAKE_CURRENT_LIST_DIR}/../tests/tool)
set(NOSTR_FUZZ_LIBS_relay_client PkgConfig::LWS)
# Targets that run the relay or its store need them built.
if(NOT NOSTR_WITH_RELAY)
  list(REMOVE_ITEM NOSTR_FUZZ_TARGETS store_diff nip42 relay_client relay_messages
       relay_event_span relay_management)
endif()
