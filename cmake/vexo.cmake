# vexo_module(<target> <folder> [<subfolder>...]): a static library of every .cpp in the folder
# and in the subfolders named (relative to it; no others, and not the program entry main.cpp),
# or an interface library while it has none.
function(vexo_module target dir)
    set(srcs "")
    foreach(folder ${dir} ${ARGN})
        if(NOT folder STREQUAL dir)
            set(folder ${dir}/${folder})
        endif()
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp
            ${CMAKE_SOURCE_DIR}/${folder}/*.c)
        list(APPEND srcs ${found})
    endforeach()
    list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
    if(srcs)
        add_library(${target} STATIC ${srcs})
        target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    endif()
endfunction()

function(vexo_link target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_link_libraries(${target} INTERFACE ${ARGN})
    else()
        target_link_libraries(${target} PUBLIC ${ARGN})
    endif()
endfunction()

# vexo_core_library(): the core library from every .cpp of core/, compiled once (position-
# independent), as three libraries:
#   vexocore          static, core/ alone, linked into the project's programs; the modules
#                     above it (the cluster library vexoha among them) link it, never the reverse
#   vexocore_dist     static, installed as libvexocore.a
#   vexocore_shared   shared, installed as libvexocore.so.<major>; its interface is the C functions
#                     of the core headers alone (cmake/vexocore.map)
# The installed libraries carry the cluster library's code (ha/) as well: the serial number that
# a running pair shares (VEXOSerialNumberGetHA, declared by core/serial.h) is the cluster
# library's, and the appliance's programs have always found it in libvexocore.
function(vexo_core_library)
    file(GLOB core_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/*.cpp)
    file(GLOB ha_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ha/*.cpp)
    add_library(vexocore_objects OBJECT ${core_srcs})
    add_library(vexocore_ha_objects OBJECT ${ha_srcs})
    foreach(objects vexocore_objects vexocore_ha_objects)
        set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_include_directories(${objects} PRIVATE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${objects} PRIVATE ICU::uc ICU::i18n PkgConfig::JSONC)
    endforeach()
    set(all $<TARGET_OBJECTS:vexocore_objects> $<TARGET_OBJECTS:vexocore_ha_objects>)

    add_library(vexocore STATIC $<TARGET_OBJECTS:vexocore_objects>)
    target_link_libraries(vexocore PUBLIC ICU::uc ICU::i18n PkgConfig::JSONC)

    add_library(vexocore_dist STATIC ${all})
    target_link_libraries(vexocore_dist PUBLIC ICU::uc ICU::i18n PkgConfig::JSONC)
    set_target_properties(vexocore_dist PROPERTIES
        OUTPUT_NAME vexocore
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/dist
        EXPORT_NAME vexocore)

    add_library(vexocore_shared SHARED ${all})
    # ICU's types are part of the interface (core/unicode.h); json-c's are only declared.
    target_link_libraries(vexocore_shared PUBLIC ICU::uc ICU::i18n PRIVATE PkgConfig::JSONC)
    set_target_properties(vexocore_shared PROPERTIES
        OUTPUT_NAME vexocore
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/vexocore.map)
    target_link_options(vexocore_shared PRIVATE
        -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/vexocore.map)
    # Every symbol resolved at link time, except in sanitized builds: clang leaves the
    # sanitizer runtime to the executable that loads the library.
    if(NOT VEXO_SANITIZE AND NOT VEXO_FUZZ)
        target_link_options(vexocore_shared PRIVATE -Wl,--no-undefined)
    endif()

    foreach(lib vexocore vexocore_dist vexocore_shared)
        target_include_directories(${lib} PUBLIC
            $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vexo>)
    endforeach()
endfunction()
