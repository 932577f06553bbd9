include(GNUInstallDirs)
# The one folder of the installed headers: a user's include path names it.
set(QV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quorvantis)

# One library per layer folder, built from every source in it: target qv_<name> (a prefix
# that keeps it apart from a user's own targets), exported as quorvantis::<name> and aliased
# so in this tree too. Static unless BUILD_SHARED_LIBS is on. Its headers are installed with
# the folder structure below include/quorvantis, so `#include "components/mysql/ZoViridi.h"` reads
# the same against the tree and against an install.
function(qv_add_layer name)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    set(target qv_${name})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${name}/*.cpp ${PROJECT_SOURCE_DIR}/${name}/*.h)
    # The GUI stand-in and the connect dialog's window are targets of their own.
    list(FILTER sources EXCLUDE REGEX "/(platform|components)/gui/")
    add_library(${target} ${sources})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                               $<INSTALL_INTERFACE:${QV_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
    target_compile_features(${target} PUBLIC cxx_std_20)
    # The library's own code keeps no name that hides another. (-Wsign-conversion was tried and
    # left out: the int counts and indexes of the object model convert at every container index.)
    target_compile_options(${target} PRIVATE -Wshadow)
    # A shared build finds the layers below it beside itself wherever it is installed.
    set_target_properties(${target} PROPERTIES OUTPUT_NAME quorvantis_${name}
                          VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                          INSTALL_RPATH "\$ORIGIN")
    if(QV_SANITIZE)
        # A program that links a sanitized library links the sanitizers' run time too.
        target_link_options(${target} INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
    endif()
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
    add_library(quorvantis::${name} ALIAS ${target})
    install(TARGETS ${target} EXPORT quorvantisTargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Every header below the layer's folder, whatever sub-folders it has; the Qt parts are
    # not part of the library.
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${name}/ DESTINATION ${QV_INSTALL_INCLUDEDIR}/${name}
            FILES_MATCHING PATTERN "*.h" PATTERN gui EXCLUDE)
endfunction()

# Gives every case that gtest_discover_tests found in `target` the list of labels: the
# discovery script cannot pass a list-valued property, so a script that ctest reads after the
# discovered tests sets them.
function(qv_label_discovered_tests target labels)
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${label_script}
         "foreach(test IN LISTS ${target}_TESTS)\n"
         "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\")\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# Tests of one layer: tests/<layer>/*.cpp form <layer>_tests (label <layer>);
# tests/<layer>/integration/*.cpp form <layer>_integration_tests, which need the test
# server (labels <layer> and integration).
function(qv_add_layer_tests layer)
    file(GLOB unit_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*.cpp)
    file(GLOB integration_sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/integration/*.cpp)
    set(libs qv_${layer})
    if(NOT TARGET ${libs})
        set(libs ${layer})  # the club program's library
        if(NOT TARGET ${libs})
            return()  # not built in this configuration
        endif()
    endif()
    if(unit_sources)
        add_executable(${layer}_tests ${unit_sources})
        target_link_libraries(${layer}_tests PRIVATE ${libs} qv_test_support GTest::gtest_main)
        # Golden files are found from here, whatever path the compiler saw.
        target_compile_definitions(${layer}_tests
                                   PRIVATE QV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${layer}")
        # Each case a test of its own (label "each"), for a developer's -R or -L; and the
        # same cases in a few whole-binary shards (label "whole"), which the full run takes:
        # a sanitizer binary takes about half a second to start and to check for leaks,
        # which two thousand quick cases would otherwise pay one by one.
        gtest_discover_tests(${layer}_tests TIMEOUT ${QV_TEST_TIMEOUT} DISCOVERY_TIMEOUT 60)
        qv_label_discovered_tests(${layer}_tests "${layer};each")
        math(EXPR last_shard "${QV_TEST_SHARDS} - 1")
        foreach(shard RANGE ${last_shard})
            add_test(NAME ${layer}_tests.shard${shard} COMMAND ${layer}_tests)
            set_tests_properties(${layer}_tests.shard${shard} PROPERTIES
                LABELS "${layer};whole" TIMEOUT ${QV_TEST_TIMEOUT}
                ENVIRONMENT "GTEST_TOTAL_SHARDS=${QV_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
        endforeach()
    endif()
    if(integration_sources)
        add_executable(${layer}_integration_tests ${integration_sources})
        target_link_libraries(${layer}_integration_tests
                              PRIVATE ${libs} qv_test_support GTest::gtest_main)
        gtest_discover_tests(${layer}_integration_tests PROPERTIES TIMEOUT ${QV_TEST_TIMEOUT}
                             DISCOVERY_TIMEOUT 60)
        qv_label_discovered_tests(${layer}_integration_tests "${layer};integration")
    endif()
endfunction()
