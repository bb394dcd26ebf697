# What `cmake --install` puts into an appliance image: the update program and its man page, the
# release engineers' tools, and the core library for the appliance's other programs (static and
# shared, its C headers, a pkg-config file and a CMake package). Nothing of the sandbox (the
# runner, the device simulation, the stand-in tools) is installed; the checksum tool keeps a
# name of its own beside the system's cksum.
include(CMakePackageConfigHelpers)

install(TARGETS updater RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT Runtime)
install(FILES ${CMAKE_SOURCE_DIR}/doc/updater.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
    COMPONENT Runtime)

install(TARGETS vexo_package_build RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
install(PROGRAMS $<TARGET_FILE:cksum> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME vexo_cksum
    COMPONENT Tools)

install(TARGETS vexocore_dist vexocore_shared EXPORT vexocoreTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
        NAMELINK_COMPONENT Development)
# The public headers are C, and the header-only owner types (core/owner.h); the *_internal.h
# ones and core/file_io.h declare C++ that the shared library keeps to itself.
file(GLOB core_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/*.h)
list(FILTER core_headers EXCLUDE REGEX "(_internal|/file_io)\\.h$")
install(FILES ${core_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vexo/core
    COMPONENT Development)

# The pkg-config file finds the prefix from its own folder (pkg-config's ${pcfiledir}), so that
# the tree works wherever it is installed: `cmake --install --prefix`, DESTDIR staging, a copied
# image. The library folder is GNUInstallDirs' (lib/<multiarch> on Debian with the prefix /usr).
# Folders given as absolute paths stay absolute, and the prefix is then the configured one.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
    # "../.." for lib/pkgconfig, "../../.." for lib/x86_64-linux-gnu/pkgconfig
    file(RELATIVE_PATH pc_up /prefix/${pc_dir} /prefix)
    string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
    set(pc_prefix "\${pcfiledir}/${pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
    string(TOLOWER ${dir} name)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(pc_${name} "${CMAKE_INSTALL_${dir}}")
    else()
        set(pc_${name} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/vexocore.pc.in ${CMAKE_BINARY_DIR}/vexocore.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vexocore.pc DESTINATION ${pc_dir} COMPONENT Development)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vexocore)
install(EXPORT vexocoreTargets NAMESPACE vexocore:: DESTINATION ${config_dir}
    COMPONENT Development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vexocoreConfig.cmake.in
    ${CMAKE_BINARY_DIR}/vexocoreConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vexocoreConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vexocoreConfig.cmake
    ${CMAKE_BINARY_DIR}/vexocoreConfigVersion.cmake DESTINATION ${config_dir}
    COMPONENT Development)
