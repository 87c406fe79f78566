# Fails when a source file under src/ includes a file of a layer above its own.
#   cmake -DSOURCE_DIR=<checkout> -P cmake/check_include_layers.cmake
#
# Each layer may use itself and the layers before it. Keeping the order one-way is what lets the
# lower layers be tested alone: the HTTP client without a toast host, a decoder without a window.
# tools/, tests/, bench/ and fuzz/ may use anything and are not checked.

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "check_include_layers: pass -DSOURCE_DIR=<checkout>")
endif()
set(src "${SOURCE_DIR}/src")

# Layer table, lowest first: a prefix of the path below src/ and its rank. The longest matching
# prefix wins, so app/core/protocol/ sits below the rest of app/core/.
set(QV_LAYERS
    "toolkit/=0"
    "engine/=1"
    "plugins/=2"
    "app/core/protocol/=3"
    "app/common/utils/=4"
    "app/common/entities/=4"
    "app/common/style/=4"
    "app/common/langs/=4"
    "app/core/=5"
    "app/common/apis/=6"
    "app/common/services/=7"
    "app/common/store/=8"
    "app/common/widgets/=9"
    "app/global/=10"
    "app/common/routers/=11"
    "app/pages/=11"
    "app/=11"
    "runner/=12"
    "updater/=12")

set(QV_LAYER_NAMES toolkit engine plugins protocol "utils/entities" "core" apis services store widgets global
    "routers/pages" runner)

# Sets out_var to the rank of a path below src/, or -1 when no layer claims it.
function(qv_layer_rank relative out_var)
    set(best_rank -1)
    set(best_length 0)
    foreach(entry IN LISTS QV_LAYERS)
        string(REPLACE "=" ";" pair "${entry}")
        list(GET pair 0 prefix)
        list(GET pair 1 rank)
        string(LENGTH "${prefix}" length)
        string(FIND "${relative}" "${prefix}" position)
        if(position EQUAL 0 AND length GREATER best_length)
            set(best_rank ${rank})
            set(best_length ${length})
        endif()
    endforeach()
    set(${out_var} ${best_rank} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${src}" "${src}/*.h" "${src}/*.cpp")
set(violations "")
set(checked 0)
foreach(relative IN LISTS sources)
    qv_layer_rank("${relative}" from_rank)
    if(from_rank LESS 0)
        continue()
    endif()
    get_filename_component(from_dir "${src}/${relative}" DIRECTORY)
    file(STRINGS "${src}/${relative}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
        # Resolved the way the compiler does: beside the file first, then the include roots.
        set(target "")
        foreach(root IN ITEMS "${from_dir}" "${src}" "${src}/app" "${src}/runner")
            if(EXISTS "${root}/${included}" AND NOT IS_DIRECTORY "${root}/${included}")
                get_filename_component(target "${root}/${included}" REALPATH)
                break()
            endif()
        endforeach()
        if(target STREQUAL "")
            continue() # generated headers (build settings) and moc output belong to no layer
        endif()
        file(RELATIVE_PATH target_relative "${src}" "${target}")
        qv_layer_rank("${target_relative}" to_rank)
        math(EXPR checked "${checked} + 1")
        if(to_rank GREATER from_rank)
            list(GET QV_LAYER_NAMES ${from_rank} from_name)
            list(GET QV_LAYER_NAMES ${to_rank} to_name)
            string(APPEND violations "  src/${relative} includes src/${target_relative} (${from_name} -> ${to_name})\n")
        endif()
    endforeach()
endforeach()

if(NOT violations STREQUAL "")
    message(FATAL_ERROR "Includes that go up a layer:\n${violations}")
endif()
message(STATUS "check_include_layers: ${checked} includes follow the layer order")
