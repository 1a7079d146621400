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

# dpkg-shlibdeps finds the libraries the programs link. libcurl is loaded by the first
# exchange instead (dlopen of libcurl.so.4), so no program names it: its package and
# version floor are read from dpkg's record of the library this build found.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(VEMIRA_RUNTIME_DEPENDS "")
find_program(VEMIRA_DPKG_QUERY dpkg-query)
if(VEMIRA_DPKG_QUERY)
  get_target_property(_curl_library CURL::libcurl LOCATION)
  get_filename_component(_curl_library "${_curl_library}" REALPATH)
  execute_process(COMMAND ${VEMIRA_DPKG_QUERY} -S "${_curl_library}"
    OUTPUT_VARIABLE _curl_owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[^:]+" _curl_package "${_curl_owner}")
  if(_curl_package)
    execute_process(COMMAND ${VEMIRA_DPKG_QUERY} --control-show ${_curl_package} shlibs
      OUTPUT_VARIABLE _curl_shlibs ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    # "libcurl 4 libcurl4 (>= 7.16.2)": the dependency that libcurl.so.4 calls for.
    string(REGEX MATCH "(^|\n)libcurl 4 ([^\n]+)" _curl_line "${_curl_shlibs}")
    set(VEMIRA_RUNTIME_DEPENDS "${CMAKE_MATCH_2}")
    if(NOT VEMIRA_RUNTIME_DEPENDS)
      set(VEMIRA_RUNTIME_DEPENDS ${_curl_package})
    endif()
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VEMIRA_RUNTIME_DEPENDS}")
# Fonts with Arabic script, so the service's Persian texts draw where Tahoma is missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core")
include(CPack)
