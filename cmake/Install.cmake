# What `cmake --install` puts where: the three programs, the menu entry and its icon, the
# completion of `vemira`, the manual pages, the documents, and the sandbox's data. The
# sandbox's test authority is never installed: an installed sandbox makes one per user.
set(VEMIRA_APP_ID org.testvemira.Test_Vemira)
set(VEMIRA_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(VEMIRA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VEMIRA_PACKAGE_NAME})
set(VEMIRA_MAINTAINER "Test_Vemira developers <developers@test-vemira.invalid>")

install(TARGETS Test_Vemira vemira vemira-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${VEMIRA_DIST_DIR}/${VEMIRA_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(VEMIRA_ICON_SVG ${VEMIRA_DIST_DIR}/icons/${VEMIRA_APP_ID}.svg)
install(FILES ${VEMIRA_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${VEMIRA_DIST_DIR}/vemira.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vemira)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/sandbox/data/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/${VEMIRA_PACKAGE_NAME}/sandbox-data)

# Manual pages and the change log carry the project's version and are installed
# compressed, as Debian keeps them (gzip -n: no name or time stamp inside).
find_program(VEMIRA_GZIP gzip REQUIRED)
# The date of the build (SOURCE_DATE_EPOCH, where set, makes it reproducible).
string(TIMESTAMP VEMIRA_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP VEMIRA_MAN_DATE "%Y-%m-%d" UTC)
set(VEMIRA_COMPRESSED_DOCS)
function(vemira_compressed template output)
  configure_file(${template} ${CMAKE_BINARY_DIR}/dist/${output} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/dist/${output}.gz
    COMMAND ${VEMIRA_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/dist/${output}
    DEPENDS ${CMAKE_BINARY_DIR}/dist/${output} ${template}
    COMMENT "Compressing ${output}")
  set(VEMIRA_COMPRESSED_DOCS ${VEMIRA_COMPRESSED_DOCS} ${CMAKE_BINARY_DIR}/dist/${output}.gz PARENT_SCOPE)
endfunction()
foreach(page vemira Test_Vemira vemira-sandbox)
  vemira_compressed(${VEMIRA_DIST_DIR}/man/${page}.1.in ${page}.1)
  install(FILES ${CMAKE_BINARY_DIR}/dist/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
vemira_compressed(${VEMIRA_DIST_DIR}/debian/changelog.in changelog)

# The icon drawn from its SVG at the sizes menus and panels ask for: a desktop without an
# SVG loader still shows it, and none has to scale it down itself.
find_program(VEMIRA_RSVG_CONVERT rsvg-convert REQUIRED)
set(VEMIRA_ICON_PNGS)
foreach(size 16 32 48 64 128 256)
  set(folder ${CMAKE_BINARY_DIR}/dist/icons/${size}x${size})
  add_custom_command(OUTPUT ${folder}/${VEMIRA_APP_ID}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${VEMIRA_RSVG_CONVERT} -w ${size} -h ${size} -o ${folder}/${VEMIRA_APP_ID}.png ${VEMIRA_ICON_SVG}
    DEPENDS ${VEMIRA_ICON_SVG}
    COMMENT "Drawing the icon at ${size}x${size}")
  list(APPEND VEMIRA_ICON_PNGS ${folder}/${VEMIRA_APP_ID}.png)
  install(FILES ${folder}/${VEMIRA_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(vemira_dist_files ALL DEPENDS ${VEMIRA_COMPRESSED_DOCS} ${VEMIRA_ICON_PNGS})

install(FILES ${CMAKE_BINARY_DIR}/dist/changelog.gz ${VEMIRA_DIST_DIR}/debian/copyright
  DESTINATION ${VEMIRA_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${VEMIRA_DOC_DIR})
# The README's pages and their pictures, so that its links hold in the installed copy.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${VEMIRA_DOC_DIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
