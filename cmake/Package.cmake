# The Debian package (scripts/package.sh runs cpack on a build configured for /usr). Its
# version is the project's; its dependencies come from the programs' libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VEMIRA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Test_Vemira developers")
set(CPACK_PACKAGE_CONTACT "${VEMIRA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEMIRA_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test console for an electronic-prescription web service")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Test_Vemira is a desktop test console (Qt 6) for a health insurer's"
  "electronic-prescription web service: type one prescription, submit it as"
  "one of six kinds, pick reference data from the lists the service serves,"
  "and read the service's verdict."
  "."
  "The package also holds vemira, the same client on the command line"
  "(submit, list reference data, pretty-print the service's JSON), and"
  "vemira-sandbox, a local HTTPS stand-in for the service with sample data,"
  "for trying both without the insurer's service.")

# dpkg-shlibdeps finds the libraries the programs link. libcurl, SQLite and OpenSSL are
# loaded at their first use instead (dlopen of libcurl.so.4, libsqlite3.so.0 and
# libssl.so.3), so no program names
# them: each one's package and version floor are read from dpkg's record of the library
# this build found.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(VEMIRA_RUNTIME_DEPENDS "")
find_program(VEMIRA_DPKG_QUERY dpkg-query)

# Appends to VEMIRA_RUNTIME_DEPENDS the dependency that the library file `library` (its
# development link) calls for, as its package's shlibs file gives it for `soname` and
# `version` ("libcurl 4 libcurl4 (>= 7.16.2)").
function(vemira_depend_on_loaded_library library soname version)
  if(NOT VEMIRA_DPKG_QUERY)
    return()
  endif()
  get_filename_component(library "${library}" REALPATH)
  execute_process(COMMAND ${VEMIRA_DPKG_QUERY} -S "${library}"
    OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[^:]+" package "${owner}")
  if(NOT package)
    return()
  endif()
  execute_process(COMMAND ${VEMIRA_DPKG_QUERY} --control-show ${package} shlibs
    OUTPUT_VARIABLE shlibs ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "(^|\n)${soname} ${version} ([^\n]+)" line "${shlibs}")
  set(dependency "${CMAKE_MATCH_2}")
  if(NOT dependency)
    set(dependency ${package})
  endif()
  list(APPEND VEMIRA_RUNTIME_DEPENDS "${dependency}")
  set(VEMIRA_RUNTIME_DEPENDS "${VEMIRA_RUNTIME_DEPENDS}" PARENT_SCOPE)
endfunction()

get_target_property(_curl_library CURL::libcurl LOCATION)
vemira_depend_on_loaded_library("${_curl_library}" libcurl 4)
vemira_depend_on_loaded_library("${SQLITE3_LINK_LIBRARIES}" libsqlite3 0)
# OpenSSL 3 (libssl.so.3), loaded by `vemira load`'s own transport.
vemira_depend_on_loaded_library("${OPENSSL_SSL_LIBRARY}" libssl 3)
# Qt loads its platform plugins (xcb, wayland) at run time too: without them the console
# cannot open a window, and libqt6gui6 only recommends them.
list(APPEND VEMIRA_RUNTIME_DEPENDS qt6-qpa-plugins)
list(JOIN VEMIRA_RUNTIME_DEPENDS ", " VEMIRA_RUNTIME_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VEMIRA_RUNTIME_DEPENDS}")
# Fonts with Arabic script, so the service's Persian texts draw where Tahoma is missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core")
include(CPack)
