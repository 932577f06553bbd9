# The whole library as one target, its version header, and the package another project finds:
# find_package(quorvantis) and target_link_libraries(app PRIVATE quorvantis::quorvantis), or
# pkg-config's quorvantis.
include(CMakePackageConfigHelpers)

configure_file(${PROJECT_SOURCE_DIR}/cmake/QuorvantisVersion.h.in
               ${PROJECT_BINARY_DIR}/include/QuorvantisVersion.h @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/include/QuorvantisVersion.h
        DESTINATION ${QV_INSTALL_INCLUDEDIR})

add_library(qv_quorvantis INTERFACE)
target_link_libraries(qv_quorvantis INTERFACE qv_components)
target_include_directories(qv_quorvantis INTERFACE $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
                           $<INSTALL_INTERFACE:${QV_INSTALL_INCLUDEDIR}>)
set_target_properties(qv_quorvantis PROPERTIES EXPORT_NAME quorvantis)
add_library(quorvantis::quorvantis ALIAS qv_quorvantis)
install(TARGETS qv_quorvantis EXPORT quorvantisTargets)

set(qv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quorvantis)
install(EXPORT quorvantisTargets NAMESPACE quorvantis:: DESTINATION ${qv_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quorvantisConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/quorvantisConfig.cmake
                              INSTALL_DESTINATION ${qv_cmake_dir})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorvantisConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorvantisConfig.cmake
        ${PROJECT_BINARY_DIR}/quorvantisConfigVersion.cmake DESTINATION ${qv_cmake_dir})

# pkg-config: the prefix is found from the file's own place, so the install may move. A
# static library names what it needs among the public requirements; a shared one carries it.
file(RELATIVE_PATH QV_PC_PREFIX_FROM_PCFILEDIR /qv/${CMAKE_INSTALL_LIBDIR}/pkgconfig /qv)
set(qv_pc_system_libs -pthread)
if(CMAKE_DL_LIBS)
    string(APPEND qv_pc_system_libs " -l${CMAKE_DL_LIBS}")
endif()
if(BUILD_SHARED_LIBS)
    set(QV_PC_REQUIRES "")
    set(QV_PC_REQUIRES_PRIVATE "zlib icu-uc icu-i18n")
    set(QV_PC_LIBS_EXTRA "")
    set(QV_PC_LIBS_PRIVATE "${qv_pc_system_libs}")
else()
    set(QV_PC_REQUIRES "zlib icu-uc icu-i18n")
    set(QV_PC_REQUIRES_PRIVATE "")
    set(QV_PC_LIBS_EXTRA "${qv_pc_system_libs}")
    set(QV_PC_LIBS_PRIVATE "")
endif()
if(QV_SANITIZE)
    string(APPEND QV_PC_LIBS_EXTRA " -fsanitize=address,undefined")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvantis.pc.in ${PROJECT_BINARY_DIR}/quorvantis.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvantis.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
