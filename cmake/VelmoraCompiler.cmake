# Compiler settings shared by every target: warnings, ccache, sanitizers, fuzzing.

find_program(VELMORA_CCACHE ccache)
if(VELMORA_CCACHE)
    # The base directory makes cached objects reusable from another checkout of the tree
    # (CI builds a fresh clone in another folder).
    # The sloppiness lets ccache cache the compilations that use a precompiled header
    # (cmake/VelmoraPch.cmake); without it every such compilation would run uncached.
    set(_launcher "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "CCACHE_NOHASHDIR=1"
                  "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
                  "${VELMORA_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

option(VELMORA_WERROR "Treat compiler warnings as errors (the builds of ./test.sh)" OFF)
add_compile_options(-Wall -Wextra)
if(VELMORA_WERROR)
    add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Paths in __FILE__ relative to the checkout, so messages and caches do not depend on it.
    add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")
endif()

# Line tables only (-g1): sanitizer reports and stack traces keep file and line, and the builds
# of ./test.sh compile about a sixth faster than with full debug information.
option(VELMORA_LINE_TABLES "Debug information as line tables only" OFF)
if(VELMORA_LINE_TABLES)
    add_compile_options(-g1)
endif()

if(VELMORA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(VELMORA_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(VELMORA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "VELMORA_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    # Every object carries the fuzzer's coverage hooks but no libFuzzer main: the harnesses link
    # -fsanitize=fuzzer; with VELMORA_SANITIZE the same build also links the sanitized test
    # programs (the sanitizer runtime answers the hooks there), which is how test.sh builds them.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    if(NOT VELMORA_SANITIZE)
        add_link_options(-fsanitize=address,undefined)
    endif()
endif()

# velmora_add_fuzzer(NAME SOURCES... [LIBS ...]): a libFuzzer harness, built only with VELMORA_FUZZ.
# test.sh builds the target velmora_fuzzers (every harness, nothing else) and runs each harness
# it finds in <build>/fuzz for a short time.
function(velmora_add_fuzzer name)
    if(NOT VELMORA_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_include_directories(${name} PRIVATE ${F_INCLUDES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
    if(NOT TARGET velmora_fuzzers)
        add_custom_target(velmora_fuzzers)
    endif()
    add_dependencies(velmora_fuzzers ${name})
endfunction()
