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
#       caller's scope: the environment (PCSCLITE_CSOCK_NAME=...) that its clients need.
if(NOT VELMORA_TESTS)
    function(velmora_add_unit_test)
    endfunction()
    function(velmora_add_integration_test)
    endfunction()
    function(velmora_add_script_test)
    endfunction()
    function(velmora_pcsc_fixture)
    endfunction()
    return()
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

set(VELMORA_ENV_ROOT "${CMAKE_BINARY_DIR}/test-env")

function(_velmora_gtest label name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;INCLUDES;ENVIRONMENT;FIXTURES;RESOURCE_LOCK" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${T_INCLUDES})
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

function(velmora_pcsc_fixture name)
    cmake_parse_arguments(F "" "CONF_DIR" "" ${ARGN})
    set(dir "${VELMORA_ENV_ROOT}/${name}")
    set(conf "${F_CONF_DIR}")
    if(NOT conf)
        set(conf "${dir}/conf")
    endif()
    add_test(NAME ${name}.start COMMAND "${CMAKE_SOURCE_DIR}/scripts/pcsc-env.sh" start "${dir}" "${conf}")
    add_test(NAME ${name}.stop COMMAND "${CMAKE_SOURCE_DIR}/scripts/pcsc-env.sh" stop "${dir}")
    set_tests_properties(${name}.start PROPERTIES FIXTURES_SETUP ${name} LABELS fixture TIMEOUT 60)
    set_tests_properties(${name}.stop PROPERTIES FIXTURES_CLEANUP ${name} LABELS fixture TIMEOUT 60)
    set(${name}_ENV "PCSCLITE_CSOCK_NAME=${dir}/run/pcscd.comm" PARENT_SCOPE)
endfunction()
