# Unity builds: a target's sources are compiled in batches, so the heavy headers (Qt, GoogleTest,
# Botan, OpenSSL) are parsed once a batch instead of once a source, which roughly halves the CPU
# time of a build. File-local helpers therefore have names of their own within a target (test
# sources keep theirs in a namespace named after their file). -DVELMORA_UNITY=OFF compiles every
# source by itself.
#
#   velmora_unity(TARGET...)            the targets' sources in unity batches
#   velmora_unity_library(TARGET...)    the same for a library, whose sources that change what
#                                       follows them (a file-level `using namespace` or #define)
#                                       compile by themselves
option(VELMORA_UNITY "Compile the libraries and test programs as unity builds" ON)
set(VELMORA_UNITY_BATCH_SIZE 12 CACHE STRING "Sources per unity batch")

function(velmora_unity)
    if(VELMORA_UNITY)
        set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH_SIZE})
    endif()
endfunction()

function(velmora_unity_library)
    if(NOT VELMORA_UNITY)
        return()
    endif()
    velmora_unity(${ARGN})
    foreach(target IN LISTS ARGN)
        get_target_property(dir ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
            if(NOT source MATCHES "\\.cpp$")
                continue()
            endif()
            if(NOT IS_ABSOLUTE "${source}")
                set(source "${dir}/${source}")
            endif()
            file(STRINGS "${source}" leaks REGEX "^(using namespace |#define )")
            if(leaks)
                set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
    endforeach()
endfunction()
