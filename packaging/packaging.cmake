# What `cmake --install` puts under the prefix, and the Debian package that
# CPack makes of it (`cpack -G DEB` in the build folder).

set(menudesign_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(menudesign_assets ${PROJECT_SOURCE_DIR}/assets)

install(FILES ${menudesign_assets}/menudesign.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${menudesign_packaging}/org.example.menudesign.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${menudesign_assets}/icons/menudesign.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
    install(FILES ${menudesign_assets}/icons/${size}x${size}/menudesign.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${menudesign_assets}/drive-e/VB/qdh_nr_x.jpg ${menudesign_assets}/drive-e/VB/sstg_x.jpg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/menudesign/drives/e/VB)

# Manual pages and the changelog are installed compressed, without a time
# stamp, so that the package is the same from one build to the next.
set(menudesign_compressed)
foreach(pair "menudesign.1:menudesign.1" "menudesign.zh_CN.1:zh_CN/menudesign.1" "changelog:changelog")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    set(output ${PROJECT_BINARY_DIR}/packaging/${target})
    add_custom_command(OUTPUT ${output}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${menudesign_packaging}/${source} ${output}
        COMMAND gzip -9nf ${output}
        DEPENDS ${menudesign_packaging}/${source}
        VERBATIM)
    list(APPEND menudesign_compressed ${output}.gz)
endforeach()
add_custom_target(menudesign_compressed_docs ALL DEPENDS ${menudesign_compressed})
install(FILES ${PROJECT_BINARY_DIR}/packaging/menudesign.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/zh_CN/menudesign.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${menudesign_packaging}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME menudesign)
set(CPACK_PACKAGE_VENDOR "The menudesign maintainers")
set(CPACK_PACKAGE_CONTACT "menudesign maintainers <maintainers@users.noreply.c-seed-1b9179dc.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text and picture boxes with clipboard, picture and font commands")
set(CPACK_PACKAGE_DESCRIPTION
    "A small window with two text boxes, two picture boxes and a menu bar in
Simplified Chinese. Cut, Copy and Paste move text between a text box and the
system clipboard, and whole pictures between a picture box and the clipboard;
Insert 1 and Insert 2 load two sample pictures, Font and Colour change the
focused box's font and text colour, and Open and Save show the standard file
dialogs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://menudesign.example.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's own Chinese
# translations and a font with the Chinese captions' characters.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
