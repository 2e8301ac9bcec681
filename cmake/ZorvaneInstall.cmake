# cmake --install: headers, the shared and static libraries, the command-line
# tool, a CMake package (find_package(Zorvane)) and zorvane.pc for pkg-config.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zorvane)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zorvane
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(zorvane_installed zorvane_static)
if(TARGET zorvane)
    list(APPEND zorvane_installed zorvane)
endif()
if(TARGET zorvane_dll)
    # Windows: bin/Zorvane.dll, its import library lib/libZorvane.dll.a
    # (Zorvane::zorvane), and lib/Zorvane.def, the export table as hosts see
    # it, for toolchains that make their own import library.
    list(APPEND zorvane_installed zorvane_dll)
    install(FILES ${PROJECT_BINARY_DIR}/Zorvane.def
        DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
        install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
            DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
    endif()
endif()
install(TARGETS ${zorvane_installed} EXPORT ZorvaneTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(EXPORT ZorvaneTargets NAMESPACE Zorvane::
    DESTINATION ${ZORVANE_CMAKE_DIR} COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZorvaneConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZorvaneConfig.cmake INSTALL_DESTINATION ${ZORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZorvaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZorvaneConfig.cmake ${PROJECT_BINARY_DIR}/ZorvaneConfigVersion.cmake
    DESTINATION ${ZORVANE_CMAKE_DIR} COMPONENT development)

# zorvane.pc names absolute paths, so it is written at install time, when the
# prefix of `cmake --install --prefix DIR` is known.
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(zorvane_pc_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(zorvane_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
install(CODE "
    set(ZORVANE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(ZORVANE_PC_LIBDIR [[${zorvane_pc_LIBDIR}]])
    set(ZORVANE_PC_INCLUDEDIR [[${zorvane_pc_INCLUDEDIR}]])
    set(PROJECT_VERSION ${PROJECT_VERSION})
    configure_file([[${PROJECT_SOURCE_DIR}/cmake/zorvane.pc.in]] [[${PROJECT_BINARY_DIR}/zorvane.pc]] @ONLY)
" COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/zorvane.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
