# One static library per layer folder, built from every source in it.
function(qv_add_layer name)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${name}/*.cpp ${PROJECT_SOURCE_DIR}/${name}/*.h)
    # The GUI stand-in and the connect dialog's window are targets of their own.
    list(FILTER sources EXCLUDE REGEX "/(platform|components)/gui/")
    if(NOT sources)
        # A layer with no units yet still passes its dependencies on.
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# Tests of one layer: tests/<layer>/*.cpp form <layer>_tests (label <layer>);
# tests/<layer>/integration/*.cpp form <layer>_integration_tests, which need the test
# server (labels <layer> and integration).
function(qv_add_layer_tests layer)
    file(GLOB unit_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*.cpp)
    file(GLOB integration_sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/integration/*.cpp)
    set(libs ${layer})
    if(NOT TARGET ${layer})
        set(libs components)  # the club program's tests see the whole library
    endif()
    if(unit_sources)
        add_executable(${layer}_tests ${unit_sources})
        target_link_libraries(${layer}_tests PRIVATE ${libs} qv_test_support GTest::gtest_main)
        # Golden files are found from here, whatever path the compiler saw.
        target_compile_definitions(${layer}_tests
                                   PRIVATE QV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${layer}")
        gtest_discover_tests(${layer}_tests PROPERTIES LABELS "${layer}"
                             TIMEOUT ${QV_TEST_TIMEOUT} DISCOVERY_TIMEOUT 60)
    endif()
    if(integration_sources)
        add_executable(${layer}_integration_tests ${integration_sources})
        target_link_libraries(${layer}_integration_tests
                              PRIVATE ${libs} qv_test_support GTest::gtest_main)
        gtest_discover_tests(${layer}_integration_tests PROPERTIES TIMEOUT ${QV_TEST_TIMEOUT}
                             DISCOVERY_TIMEOUT 60)
        # The discovery script cannot pass a list-valued property, so the two labels are set
        # by a script that ctest reads after the discovered tests.
        set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${layer}_integration_labels.cmake)
        file(WRITE ${label_script}
             "foreach(test IN LISTS ${layer}_integration_tests_TESTS)\n"
             "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${layer};integration\")\n"
             "endforeach()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
    endif()
endfunction()
