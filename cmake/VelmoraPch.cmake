# Precompiled headers: the heavy outside headers (Qt, GoogleTest, Botan, OpenSSL, Boost.Locale,
# {fmt}) are compiled once per library and once per family of test programs, not once per source.
#
#   velmora_precompile_headers()
#       Called by the top-level CMakeLists.txt once every folder is added. Each deliverable's
#       library gets cmake/pch/<deliverable>.h. The test programs of a deliverable reuse one
#       precompiled header (REUSE_FROM) of a holder target that has their compile settings:
#       desktop_test_support for desktop_*, pkcs11_test_pch for the programs linked with the
#       module's objects; a program whose settings differ (pkcs11_dlopen_tests, the minidriver's)
#       gets its own or none.
#
# The headers hold outside headers only, so a change of our own headers never rebuilds them.
# On by default with clang only: g++ 12 writes a precompiled header with debug information of
# about 200 MB (the desktop's), and loading it into every compilation costs about as much system
# time as it saves of user time (measured: 9.4 s instead of 11.8 s for one source, 11.0 s instead
# of 9.6 s for another), besides ccache hashing it for every compilation. -DVELMORA_PCH=ON|OFF
# chooses (OFF also checks that every source includes what it uses).

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(_velmora_pch_default ON)
else()
    set(_velmora_pch_default OFF)
endif()
option(VELMORA_PCH "Precompile the heavy outside headers" ${_velmora_pch_default})

function(velmora_precompile_headers)
    if(NOT VELMORA_PCH)
        return()
    endif()
    set(pch "${CMAKE_SOURCE_DIR}/cmake/pch")
    if(TARGET velmora_desktop)
        target_precompile_headers(velmora_desktop PRIVATE "${pch}/desktop.h")
        # NSS names a structure member "slots", which the Qt headers of the precompiled header
        # define away: the one source that includes NSS compiles without it.
        set_source_files_properties("${CMAKE_SOURCE_DIR}/desktop/SCSInterface/nssprofiledatabase.cpp"
            TARGET_DIRECTORY velmora_desktop PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(TARGET Pkcs11ModuleCore)
        target_precompile_headers(Pkcs11ModuleCore PRIVATE "${pch}/pkcs11.h")
    endif()
    if(TARGET velmora_md_core)
        target_precompile_headers(velmora_md_core PRIVATE "${pch}/minidriver.h")
    endif()

    get_property(tests GLOBAL PROPERTY VELMORA_GTEST_TARGETS)
    if(NOT tests)
        return()
    endif()
    # The holders are object libraries compiled as parts of executables (-fPIE, not -fPIC), as
    # clang refuses a precompiled header built with other code-model options.
    if(TARGET desktop_test_support)
        target_precompile_headers(desktop_test_support PRIVATE "${pch}/desktop_tests.h")
        set_target_properties(desktop_test_support PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(desktop_test_support PRIVATE -fPIE)
    endif()
    if(TARGET Pkcs11ModuleCore)
        file(WRITE "${CMAKE_BINARY_DIR}/pch/pkcs11_test_pch.cpp" "// Holds the tests' precompiled header.\n")
        add_library(pkcs11_test_pch OBJECT "${CMAKE_BINARY_DIR}/pch/pkcs11_test_pch.cpp")
        velmora_test_code(pkcs11_test_pch)
        target_link_libraries(pkcs11_test_pch PRIVATE Pkcs11ModuleCore GTest::gmock GTest::gtest)
        target_precompile_headers(pkcs11_test_pch PRIVATE "${pch}/pkcs11_tests.h")
        set_target_properties(pkcs11_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(pkcs11_test_pch PRIVATE -fPIE)
    endif()
    foreach(test IN LISTS tests)
        get_target_property(libs ${test} LINK_LIBRARIES)
        if(test MATCHES "^desktop_" AND TARGET desktop_test_support AND "desktop_test_support" IN_LIST libs)
            target_precompile_headers(${test} REUSE_FROM desktop_test_support)
        elseif(test MATCHES "^pkcs11_" AND TARGET pkcs11_test_pch AND "Pkcs11ModuleCore" IN_LIST libs)
            target_precompile_headers(${test} REUSE_FROM pkcs11_test_pch)
        elseif(test MATCHES "^minidriver_" AND "velmora_md_core" IN_LIST libs)
            target_precompile_headers(${test} PRIVATE "${pch}/minidriver_tests.h")
        endif()
    endforeach()
endfunction()
