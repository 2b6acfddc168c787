# The program's own translations, compiled by lrelease at build time and
# built into `target` as resources under :/translations.
find_program(MENUDESIGN_LRELEASE NAMES lrelease-qt6 lrelease
    HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS}"
          /usr/lib/qt6/bin
    REQUIRED)

function(menudesign_add_translations target)
    # Ninja makes the folders of a command's outputs itself; Makefiles do not.
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/translations")
    set(qm_files)
    foreach(name IN ITEMS menudesign_zh_CN)
        set(ts "${PROJECT_SOURCE_DIR}/translations/${name}.ts")
        set(qm "${CMAKE_CURRENT_BINARY_DIR}/translations/${name}.qm")
        add_custom_command(OUTPUT "${qm}"
            COMMAND "${MENUDESIGN_LRELEASE}" -silent "${ts}" -qm "${qm}"
            DEPENDS "${ts}"
            COMMENT "Compiling ${name}.ts")
        list(APPEND qm_files "${qm}")
    endforeach()
    qt_add_resources(${target} menudesign_translations
        PREFIX /translations
        BASE "${CMAKE_CURRENT_BINARY_DIR}/translations"
        FILES ${qm_files})
endfunction()
