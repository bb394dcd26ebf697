# vexo_module(<target> <folder>): a static library of every .cpp in the folder (not its
# subfolders and not the program entry main.cpp), or an interface library while it has none.
function(vexo_module target dir)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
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
# independent) into the static library vexocore, which the project's programs link, and the
# shared library vexocore_shared (file libvexocore.so.<major>), whose interface is the C
# functions of the core headers alone (cmake/vexocore.map).
function(vexo_core_library)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/*.cpp)
    add_library(vexocore_objects OBJECT ${srcs})
    set_target_properties(vexocore_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(vexocore_objects PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(vexocore_objects PRIVATE ICU::uc ICU::i18n PkgConfig::JSONC)

    add_library(vexocore STATIC $<TARGET_OBJECTS:vexocore_objects>)
    target_link_libraries(vexocore PUBLIC ICU::uc ICU::i18n PkgConfig::JSONC)

    add_library(vexocore_shared SHARED $<TARGET_OBJECTS:vexocore_objects>)
    # ICU's types are part of the interface (core/unicode.h); json-c's are only declared.
    target_link_libraries(vexocore_shared PUBLIC ICU::uc ICU::i18n PRIVATE PkgConfig::JSONC)
    set_target_properties(vexocore_shared PROPERTIES
        OUTPUT_NAME vexocore
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/vexocore.map)
    target_link_options(vexocore_shared PRIVATE
        -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/vexocore.map -Wl,--no-undefined)

    foreach(lib vexocore vexocore_shared)
        target_include_directories(${lib} PUBLIC
            $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vexo>)
    endforeach()
endfunction()
