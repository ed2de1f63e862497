# robotlink_add_shared_library(<name> CODE <static targets...> HEADERS <files...>
#     [PUBLIC_LIBS <targets...>] [PRIVATE_LIBS <targets...>] [INCLUDE_DIRS <dirs...>])
#
# The code of each control is a static library (<name>) that the tests and the
# in-tree tools link, internals included. This builds the installable
# lib<name>.so (target <name>_shared, alias RobotLink::<name>) from the same
# object files, versioned and with a SONAME. Everything is compiled with
# hidden visibility, so the shared library exports only the classes marked
# with an export macro. It links the libraries named here, never the static
# code libraries themselves: another control's code is reached through its
# shared library (PUBLIC_LIBS), not copied in.
function(robotlink_add_shared_library name)
    cmake_parse_arguments(ARG "" "" "CODE;HEADERS;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDE_DIRS" ${ARGN})
    set(target ${name}_shared)
    set(objects)
    foreach(code IN LISTS ARG_CODE)
        list(APPEND objects $<TARGET_OBJECTS:${code}>)
    endforeach()
    add_library(${target} SHARED ${objects})
    add_library(RobotLink::${name} ALIAS ${target})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${name}
        EXPORT_NAME ${name}
        LINKER_LANGUAGE CXX
        AUTOMOC OFF
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    # A dependency missing from the lists above is a link error here. Not in
    # the fuzz build: the sanitizer runtimes and coverage hooks the library
    # calls are linked only into the fuzzer program that loads it.
    if(NOT ROBOTLINK_FUZZ)
        target_link_options(${target} PRIVATE LINKER:--no-undefined)
    endif()

    set(build_dirs)
    foreach(dir IN LISTS ARG_INCLUDE_DIRS)
        list(APPEND build_dirs $<BUILD_INTERFACE:${dir}>)
    endforeach()
    target_include_directories(${target} INTERFACE
        ${build_dirs}
        $<BUILD_INTERFACE:${ROBOTLINK_BUILD_INCLUDE_DIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

    # Consumers include the public headers as <robotlink/name.h>; in the build
    # tree a header of that name forwards to the source.
    foreach(header IN LISTS ARG_HEADERS)
        get_filename_component(path ${header} ABSOLUTE)
        get_filename_component(file ${header} NAME)
        file(CONFIGURE OUTPUT ${ROBOTLINK_BUILD_INCLUDE_DIR}/robotlink/${file}
             CONTENT "#include \"${path}\"\n" @ONLY)
    endforeach()

    install(TARGETS ${target} EXPORT RobotLinkTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/robotlink)
endfunction()
