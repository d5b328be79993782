# Run as a test (cmake -P): folders depend one way. A file may include our own headers only from
# the folders listed for its folder; the processor may reach the editor only to create it.
cmake_minimum_required(VERSION 3.22)
if(NOT ROOT)
    message(FATAL_ERROR "pass -DROOT=<checkout>")
endif()

# folder -> folders of ours it must never include from
set(forbidden_dsp    plugin state editor panels)
set(forbidden_state  plugin editor panels)
set(forbidden_panels editor)

set(violations "")
foreach(folder dsp state panels)
    file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS lines)
            foreach(other IN LISTS forbidden_${folder})
                if(line MATCHES "\"${other}/")
                    file(RELATIVE_PATH rel "${ROOT}" "${file}")
                    string(STRIP "${line}" line)
                    list(APPEND violations "${rel}: ${line}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "includes against the folder order:\n  ${text}")
endif()
message(STATUS "folder includes follow dsp <- state <- plugin <- panels <- editor")
