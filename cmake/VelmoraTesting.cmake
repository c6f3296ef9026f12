# Test helpers shared by every folder.
#
#   velmora_add_unit_test(NAME SOURCES ... [LIBS ...] [INCLUDES ...] [ENVIRONMENT ...])
#   velmora_add_integration_test(NAME SOURCES ... [LIBS ...] [FIXTURES ...] [ENVIRONMENT ...]
#                                [RESOURCE_LOCK ...])
#       GoogleTest executables; every test case is a ctest test with the label unit or integration.
#   velmora_add_script_test(NAME COMMAND ... [LABEL unit|integration] [FIXTURES ...] [ENVIRONMENT ...]
#                           [RESOURCE_LOCK ...] [TIMEOUT s])
#       A script or program run as one ctest test.
#   velmora_pcsc_fixture(NAME [CONF_DIR dir])
#       An isolated pcscd for the tests that require the fixture NAME. Sets ${NAME}_ENV in the
#       caller's scope: the environment (PCSCLITE_CSOCK_NAME=...) that its clients need. (In a
#       build folder with a long path, pcscd's folder lies in /tmp: see _velmora_socket_folder.)
#   velmora_card_fixture(NAME PROFILES p1 [p2 ...] [HTTP])
#       An isolated pcscd with one simulated card per profile (tools/cardsim; profiles: see
#       `scripts/card-env.sh profiles` and tools/cardsim/README.md), started by scripts/card-env.sh
#       for the tests that require the fixture NAME and stopped after them. Card N (0, 1, ...) is
#       the N-th profile, in reader "Velmora Sim Reader N", and its generated certificates lie in
#       $CARDSIM_DIR/pki/cardN (auth.der, sign.der, sign2.der; the CAs in $CARDSIM_DIR/pki/ca).
#       Sets ${NAME}_ENV in the caller's scope, a list for a test's ENVIRONMENT:
#         PCSCLITE_CSOCK_NAME  the private pcscd's socket: every PC/SC client reaches the cards
#         CARDSIM_DIR          the environment's folder; control of the running cards:
#                                scripts/card-env.sh insert|remove N, reader N attach|detach,
#                                quirk N select-6a86|data-61xx|short-reads [on|off],
#                                fault N fail-signature|short-answer|clear, delay N MS,
#                                log N, counts N, reset-log N, pins N, cards
#                              (card-env.sh takes the folder from CARDSIM_DIR)
#         CARDSIM_BIN          the cardsim program ($CARDSIM_BIN ctl --dir ... is the same control)
#         CARDSIM_ENV_SCRIPT   scripts/card-env.sh
#         OPENSC_CONF          an OpenSC configuration that reads the cards with OpenSC's generic driver
#         CARDSIM_URL          with HTTP only: the simulator's base address, http://127.0.0.1:PORT, a
#                              port of this fixture's own (for the desktop's -virtualCardUrl)
#       Tests of one fixture share its cards: give RESOURCE_LOCK NAME to tests that change card
#       state (PINs, insertion, quirks, faults, logs). The default port 9080 is never used here.
#
# The target velmora_unit_tests builds every program that a test with the label unit runs (the
# GoogleTest programs and the targets named by $<TARGET_FILE:...> in a unit script test's
# COMMAND), so a build that runs only the unit tests (the sanitizer build) builds nothing else.
if(NOT VELMORA_TESTS)
    function(velmora_add_unit_test)
    endfunction()
    function(velmora_add_integration_test)
    endfunction()
    function(velmora_add_script_test)
    endfunction()
    function(velmora_pcsc_fixture)
    endfunction()
    function(velmora_card_fixture)
    endfunction()
    return()
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

# velmora_test_code(TARGET...): the test programs' own code (and the objects that hold their
# helpers or precompiled headers) compiles without optimisation. It is mostly GoogleTest's macros,
# the slowest code of the tree to optimise, and nothing in it needs speed; the libraries, tools
# and programs under test keep the build type's flags.
function(velmora_test_code)
    foreach(_target IN LISTS ARGN)
        target_compile_options(${_target} PRIVATE -O0)
    endforeach()
endfunction()

add_custom_target(velmora_unit_tests)

# The fixtures' folders; a short path keeps their socket names within the limit of 107 bytes.
set(VELMORA_ENV_ROOT "${CMAKE_BINARY_DIR}/test-env" CACHE PATH "Folder of the test fixtures' environments")

function(_velmora_gtest label name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;INCLUDES;ENVIRONMENT;FIXTURES;RESOURCE_LOCK" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    velmora_unity(${name})
    velmora_test_code(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${T_INCLUDES})
    if(label STREQUAL "unit")
        add_dependencies(velmora_unit_tests ${name})
    endif()
    # cmake/VelmoraPch.cmake gives the test programs their precompiled headers.
    set_property(GLOBAL APPEND PROPERTY VELMORA_GTEST_TARGETS ${name})
    # gtest_discover_tests (CMake 3.25) splits a list-valued ENVIRONMENT property into separate
    # arguments, which keeps only its first entry; the tests are started through "cmake -E env"
    # instead, which takes every entry.
    set(props LABELS ${label})
    if(T_ENVIRONMENT)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
                              "${CMAKE_COMMAND};-E;env;${T_ENVIRONMENT}")
    endif()
    if(T_FIXTURES)
        list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
    endif()
    if(T_RESOURCE_LOCK)
        list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
    if(T_TIMEOUT)
        list(APPEND props TIMEOUT ${T_TIMEOUT})
    else()
        list(APPEND props TIMEOUT 300)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                         PROPERTIES ${props})
endfunction()

function(velmora_add_unit_test name)
    _velmora_gtest(unit ${name} ${ARGN})
endfunction()

function(velmora_add_integration_test name)
    _velmora_gtest(integration ${name} ${ARGN})
endfunction()

function(velmora_add_script_test name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT" "COMMAND;ENVIRONMENT;FIXTURES;RESOURCE_LOCK" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL integration)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${T_COMMAND} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
    if(T_LABEL STREQUAL "unit")
        # The programs the command names: built by velmora_unit_tests (a target defined later,
        # such as a tool, is found at generation time).
        string(REGEX MATCHALL [[\$<TARGET_FILE:[^>]+>]] _programs "${T_COMMAND}")
        foreach(_program IN LISTS _programs)
            string(REGEX REPLACE [[^\$<TARGET_FILE:(.+)>$]] [[\1]] _program "${_program}")
            add_dependencies(velmora_unit_tests ${_program})
        endforeach()
    endif()
    if(T_ENVIRONMENT)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    if(T_FIXTURES)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
    endif()
    if(T_RESOURCE_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
endfunction()

# _velmora_socket_folder(DIR PREFIX OUT): where the sockets of the fixture folder DIR go. Socket
# names are limited to 107 bytes: DIR itself while its path is short (66 characters leave room for
# the deepest socket below it), otherwise /tmp/PREFIX.<hash of DIR>, a short folder of its own.
function(_velmora_socket_folder dir prefix out)
    string(LENGTH "${dir}" length)
    if(length GREATER 66)
        string(MD5 hash "${dir}")
        string(SUBSTRING "${hash}" 0 16 hash)
        set(${out} "/tmp/${prefix}.${hash}" PARENT_SCOPE)
    else()
        set(${out} "${dir}" PARENT_SCOPE)
    endif()
endfunction()

function(velmora_pcsc_fixture name)
    cmake_parse_arguments(F "" "CONF_DIR" "" ${ARGN})
    set(conf "${F_CONF_DIR}")
    if(NOT conf)
        set(conf "${VELMORA_ENV_ROOT}/${name}/conf")
    endif()
    # pcsc-env.sh keeps pcscd's socket, process id and log in the folder it is given.
    _velmora_socket_folder("${VELMORA_ENV_ROOT}/${name}" vpcsc dir)
    add_test(NAME ${name}.start COMMAND "${CMAKE_SOURCE_DIR}/scripts/pcsc-env.sh" start "${dir}" "${conf}")
    add_test(NAME ${name}.stop COMMAND "${CMAKE_SOURCE_DIR}/scripts/pcsc-env.sh" stop "${dir}")
    set_tests_properties(${name}.start PROPERTIES FIXTURES_SETUP ${name} LABELS fixture TIMEOUT 60)
    set_tests_properties(${name}.stop PROPERTIES FIXTURES_CLEANUP ${name} LABELS fixture TIMEOUT 60)
    set(${name}_ENV "PCSCLITE_CSOCK_NAME=${dir}/run/pcscd.comm" PARENT_SCOPE)
endfunction()

# HTTP ports of the card fixtures: a block per build folder, one port per fixture, so that
# parallel tests and parallel builds do not meet on one port.
string(MD5 _velmora_port_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_velmora_port_hash}" 0 3 _velmora_port_hex)
math(EXPR _velmora_port_block "0x${_velmora_port_hex} % 300")
math(EXPR VELMORA_CARD_PORT_BASE "31000 + ${_velmora_port_block} * 64")
set_property(GLOBAL PROPERTY VELMORA_CARD_PORT_NEXT 0)

function(velmora_card_fixture name)
    cmake_parse_arguments(F "HTTP" "" "PROFILES" ${ARGN})
    if(NOT F_PROFILES)
        message(FATAL_ERROR "velmora_card_fixture(${name}): PROFILES missing")
    endif()
    set(dir "${VELMORA_ENV_ROOT}/${name}")
    # The sockets (the simulator's and the private pcscd's) stay in the fixture's folder while its
    # path is short, as card-env.sh does by itself, and go to a short folder named after it
    # otherwise, so that the tests are told where they are wherever the build folder lies.
    set(sockets)
    set(pcsc_socket "${dir}/pcsc/run/pcscd.comm")
    _velmora_socket_folder("${dir}" vcardsim socket_dir)
    if(NOT socket_dir STREQUAL dir)
        set(sockets --sockets "${socket_dir}")
        set(pcsc_socket "${socket_dir}/pcsc/run/pcscd.comm")
    endif()
    set(script "${CMAKE_SOURCE_DIR}/scripts/card-env.sh")
    # The fixtures take their keys from one pool (keys are made once per build folder).
    set(tools CARDSIM_BIN=$<TARGET_FILE:cardsim> CARDSIM_IFD=$<TARGET_FILE:cardsim-ifd>
              "CARDSIM_KEY_POOL=${VELMORA_ENV_ROOT}/key-pool")
    set(env "PCSCLITE_CSOCK_NAME=${pcsc_socket}" "CARDSIM_DIR=${dir}"
            "CARDSIM_BIN=$<TARGET_FILE:cardsim>" "CARDSIM_ENV_SCRIPT=${script}" "OPENSC_CONF=${dir}/opensc.conf")
    if(F_HTTP)
        get_property(next GLOBAL PROPERTY VELMORA_CARD_PORT_NEXT)
        math(EXPR port "${VELMORA_CARD_PORT_BASE} + ${next}")
        math(EXPR next "${next} + 1")
        set_property(GLOBAL PROPERTY VELMORA_CARD_PORT_NEXT ${next})
        set(http --http 127.0.0.1:${port})
        list(APPEND env "CARDSIM_URL=http://127.0.0.1:${port}")
    else()
        set(http --no-http)
    endif()
    add_test(NAME ${name}.start
             COMMAND ${CMAKE_COMMAND} -E env ${tools} "${script}" start --dir "${dir}" ${http} ${sockets}
                     ${F_PROFILES})
    add_test(NAME ${name}.stop COMMAND ${CMAKE_COMMAND} -E env ${tools} "${script}" stop --dir "${dir}")
    set_tests_properties(${name}.start PROPERTIES FIXTURES_SETUP ${name} LABELS fixture TIMEOUT 240)
    set_tests_properties(${name}.stop PROPERTIES FIXTURES_CLEANUP ${name} LABELS fixture TIMEOUT 60)
    set(${name}_ENV "${env}" PARENT_SCOPE)
endfunction()
