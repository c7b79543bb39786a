# Install rules: headers, the library, a CMake package (nostr::nostr for the C
# API, nostr::cpp for the C++20 layer) and pkg-config files (nostr, nostr-cpp),
# all relocatable so that `cmake --install --prefix` can put
# them anywhere.
include(CMakePackageConfigHelpers)

set(NOSTR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nostr)

install(TARGETS nostr nostr_cpp EXPORT nostrTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/nostr
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

install(EXPORT nostrTargets NAMESPACE nostr:: DESTINATION ${NOSTR_CMAKE_DIR})
# The config needs libsecp256k1, threads and libcurl only when the library is static.
get_target_property(nostr_type nostr TYPE)
if(nostr_type STREQUAL "STATIC_LIBRARY")
  set(NOSTR_PACKAGE_STATIC ON)
else()
  set(NOSTR_PACKAGE_STATIC OFF)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/nostrConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/nostrConfig.cmake
                              INSTALL_DESTINATION ${NOSTR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nostrConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nostrConfig.cmake
              ${PROJECT_BINARY_DIR}/nostrConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/nostr_find_unistring.cmake
        DESTINATION ${NOSTR_CMAKE_DIR})

# The .pc file finds its prefix from its own place, ${pcfiledir}, unless the
# directories were given as absolute paths.
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(NOSTR_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(NOSTR_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(NOSTR_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# Static linking through pkg-config may use the C driver, which lacks the C++ runtime.
# libunistring has no pkg-config file of its own.
set(NOSTR_PC_LIBS_PRIVATE "-lunistring -pthread")
# libcurl goes in as a plain -lcurl, not through Requires.private: its own
# private list names the static archives of every protocol it was built with,
# which a system that has only the shared libcurl lacks.
if(NOSTR_WITH_CURL)
  string(APPEND NOSTR_PC_LIBS_PRIVATE " -lcurl")
endif()
# libwebsockets, likewise (its static archive names libuv, libev and glib).
if(NOSTR_WITH_RELAY)
  string(APPEND NOSTR_PC_LIBS_PRIVATE " -lwebsockets -llmdb -lsqlite3 -lpq")
endif()
foreach(lib IN LISTS NOSTR_CXX_RUNTIME_LIBS)
  string(APPEND NOSTR_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/nostr.pc.in ${PROJECT_BINARY_DIR}/nostr.pc @ONLY)
# A prefix that holds only libnostr.a: `pkg-config --libs nostr` without
# --static must still link, so the private requirements and libraries become
# plain ones.
if(NOSTR_PACKAGE_STATIC)
  file(READ ${PROJECT_BINARY_DIR}/nostr.pc pc_text)
  foreach(field IN ITEMS Requires Libs)
    set(private_value "")
    if(pc_text MATCHES "\n${field}\.private:([^\n]*)")
      string(STRIP "${CMAKE_MATCH_1}" private_value)
    endif()
    string(REGEX REPLACE "\n${field}\.private:[^\n]*" "" pc_text "${pc_text}")
    if(private_value)
      string(REGEX REPLACE "\n${field}:([^\n]*)" "\n${field}:\\1 ${private_value}" pc_text
                           "${pc_text}")
    endif()
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/nostr.pc "${pc_text}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/nostr-cpp.pc.in ${PROJECT_BINARY_DIR}/nostr-cpp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/nostr.pc ${PROJECT_BINARY_DIR}/nostr-cpp.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
