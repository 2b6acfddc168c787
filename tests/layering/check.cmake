# Checks who includes what: the command handlers reach only the runtime's
# interface (never its subsystems in platform/backend, the window definition
# in app/, or Qt Widgets); the runtime never reaches the program's own code;
# and each subsystem of platform/backend includes only its own folder, the
# subsystems below it and the runtime's error type, which includes nothing
# of ours: never the interface above it, nor a subsystem that would close a
# loop.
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

# The subsystems, each with those below it that it may use; README's Layout
# draws the same picture.
set(below_widgets pictures files)
set(below_x11 clipboard)
set(below_wayland clipboard)
set(below_clipboard png pictures)
set(below_pictures files)
set(below_png "")
set(below_files "")
file(GLOB entries RELATIVE "${SOURCE_DIR}/platform/backend" "${SOURCE_DIR}/platform/backend/*")
foreach(subsystem IN LISTS entries)
    set(folder "${SOURCE_DIR}/platform/backend/${subsystem}")
    if(NOT IS_DIRECTORY "${folder}" OR NOT DEFINED below_${subsystem})
        list(APPEND failures "platform/backend/${subsystem}: not a subsystem the layering knows")
        continue()
    endif()
    set(allowed "platform/runtime_error\\.h")
    foreach(lower IN LISTS below_${subsystem})
        string(APPEND allowed "|platform/backend/${lower}/[a-z0-9_]+\\.h")
    endforeach()
    file(GLOB_RECURSE files "${folder}/*.cpp" "${folder}/*.h")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
            # A bare name is a header of the subsystem's own folder.
            if(header MATCHES "^[a-z0-9_]+\\.h$" AND EXISTS "${folder}/${header}")
                continue()
            endif()
            if(NOT header MATCHES "^(${allowed})$")
                file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
                list(APPEND failures
                    "${relative} includes ${header}: ${subsystem} may include its own folder, ${below_${subsystem}} and platform/runtime_error.h")
            endif()
        endforeach()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "Layering broken:\n  ${text}")
endif()
message(STATUS "Layering holds: handlers use only the runtime's interface, the runtime none of the program's code, each subsystem only those below it")
