# cmake -DPREFIX=<dir> -DLIBDIR=<rel> -DNM=<nm> -DOBJDUMP=<objdump> -DSOVERSION=<n>
#       -DVERSION=<x.y.z> -P exports.cmake
# Checks the installed shared library: its file names and SONAME, and that its
# dynamic symbols are exactly the functions declared in the installed headers.
set(lib ${PREFIX}/${LIBDIR}/libnostr.so)
foreach(file IN ITEMS ${lib} ${lib}.${SOVERSION} ${lib}.${VERSION})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "missing ${file}")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${lib}.${VERSION} OUTPUT_VARIABLE headers
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT headers MATCHES "SONAME +libnostr\\.so\\.${SOVERSION}\n")
  message(FATAL_ERROR "SONAME is not libnostr.so.${SOVERSION}:\n${headers}")
endif()

# Defined dynamic symbols, without their version suffix and without the version
# node itself (an absolute symbol).
execute_process(COMMAND ${NM} -D --defined-only ${lib}.${VERSION} OUTPUT_VARIABLE nm_output
                COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" nm_lines "${nm_output}")
set(exported "")
foreach(line IN LISTS nm_lines)
  if(line MATCHES "^[0-9a-f]+ [^A] ([^@]+)")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()

# Declared functions: declarations start in column 0, comments do not.
file(GLOB headers ${PREFIX}/include/nostr/*.h)
set(declared "")
foreach(header IN LISTS headers)
  file(STRINGS ${header} lines REGEX "^[a-z]")
  foreach(line IN LISTS lines)
    if(line MATCHES "[ *]([a-z0-9_]+)\\(")
      list(APPEND declared ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()

list(SORT exported)
list(SORT declared)
list(REMOVE_DUPLICATES declared)
set(unexpected ${exported})
list(REMOVE_ITEM unexpected ${declared})
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
list(LENGTH exported count)
message("${count} exported symbols")
if(unexpected OR missing)
  message(FATAL_ERROR "exported but not declared: ${unexpected}\ndeclared but not exported: ${missing}")
endif()
