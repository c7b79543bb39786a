# libunistring (Unicode normalization for BIP-39), which ships no pkg-config
# file on Debian: the imported target Unistring::Unistring, or Unistring_FOUND
# false. Used by the build and by the installed package of a static libnostr.
if(NOT TARGET Unistring::Unistring)
  find_path(Unistring_INCLUDE_DIR uninorm.h)
  find_library(Unistring_LIBRARY unistring)
  if(Unistring_INCLUDE_DIR AND Unistring_LIBRARY)
    add_library(Unistring::Unistring UNKNOWN IMPORTED)
    set_target_properties(Unistring::Unistring PROPERTIES
      IMPORTED_LOCATION ${Unistring_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${Unistring_INCLUDE_DIR})
  endif()
endif()
if(TARGET Unistring::Unistring)
  set(Unistring_FOUND TRUE)
else()
  set(Unistring_FOUND FALSE)
endif()
