# Checks who includes what: the command handlers reach only the runtime's
# interface (never its widgets and units in platform/backend, the window
# definition in app/, or Qt Widgets), and the runtime never reaches the
# program's own code.
#   cmake -DSOURCE_DIR=<project> -P check.cmake
set(interface control clipboard picture menu_item common_dialog runtime_error)
list(JOIN interface "|" names)
set(failures "")

# Every include in `folder` that matches `pattern` (when `mode` is FORBID)
# or does not match it (when ALLOW) is a failure, explained by `why`.
function(check_folder folder mode pattern why)
    file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" header "${line}")
            set(matches FALSE)
            if(header MATCHES "${pattern}")
                set(matches TRUE)
            endif()
            if((mode STREQUAL "FORBID" AND matches) OR (mode STREQUAL "ALLOW" AND NOT matches))
                file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
                list(APPEND failures "${relative} includes ${header}: ${why}")
            endif()
        endforeach()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Handlers: their own headers, the runtime's interface, Qt Core and Gui
# value classes, and the standard library.
check_folder(commands ALLOW
    "^(commands/[a-z_]+\\.h|[a-z_]+\\.h|platform/(${names})\\.h|Q(Byte|String|Variant|Color|Font|Image|Size|Point|Rect|List|Map|Pointer|Object|Char|tGlobal)[A-Za-z]*|[a-z_]+)$"
    "handlers use only the runtime's interface")
check_folder(platform FORBID "^(commands|app)/" "the runtime does not depend on the program")

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "Layering broken:\n  ${text}")
endif()
message(STATUS "Layering holds: handlers use only the runtime's interface, the runtime none of the program's code")
