# The fuzz targets, each fuzz/fuzz_<name>.cpp with its seed corpus in
# fuzz/corpus/<name>/. Shared by the libFuzzer build and the corpus replay tests.
set(NOSTR_FUZZ_TARGETS json_lexical validate_event event_id event_text hex base64 bip39 bip32 nip19 nip44_decrypt nip04_decrypt nip05_response canonical message filter tool_json text_paths mnemonic_text sha2 hmac hkdf pbkdf2 rfc6979 bip39_seed batch line_reader event_span policy_answer nip10 nip98_header event_id_scan negentropy)
# Targets over code of the nostr tool compile that code in (the tool is not a library).
set(NOSTR_FUZZ_SOURCES_tool_json ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/json_out.cpp)
set(NOSTR_FUZZ_INCLUDES_tool_json ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr)
set(NOSTR_FUZZ_SOURCES_line_reader ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr/line_reader.cpp)
set(NOSTR_FUZZ_INCLUDES_line_reader ${CMAKE_CURRENT_LIST_DIR}/../programs/nostr)
