# What another project needs to use the controls: a CMake package
# (find_package(RobotLink) gives RobotLink::Kelvane and RobotLink::Tarvex),
# pkg-config files, man pages, the bash completion of robot-cli, and the
# Debian package (cpack -G DEB, or scripts/build-deb.sh).

include(CMakePackageConfigHelpers)

set(ROBOTLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/RobotLink)
install(EXPORT RobotLinkTargets NAMESPACE RobotLink:: DESTINATION ${ROBOTLINK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/RobotLinkConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/RobotLinkConfig.cmake
    INSTALL_DESTINATION ${ROBOTLINK_CMAKE_DIR})
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/RobotLinkConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/RobotLinkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/RobotLinkConfigVersion.cmake
        DESTINATION ${ROBOTLINK_CMAKE_DIR})

# pkg-config files that find their prefix from where they lie, so that an
# install with `cmake --install --prefix` elsewhere stays correct.
set(ROBOTLINK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ROBOTLINK_PC_TO_PREFIX /${ROBOTLINK_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" ROBOTLINK_PC_TO_PREFIX "${ROBOTLINK_PC_TO_PREFIX}")
foreach(pc kelvane tarvex)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${ROBOTLINK_PKGCONFIG_DIR})
endforeach()

# Man pages, compressed as Debian wants them: robot-cli writes its own (each
# option, request and example an entry of its own); robot-simulator's comes
# from its --help through help2man, when that is there.
find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
set(man_pages ${man_dir}/robot-cli.1.gz)
# A sanitizer build must not fail on what is left at exit.
add_custom_command(OUTPUT ${man_dir}/robot-cli.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:robot-cli> --manual-page > ${man_dir}/robot-cli.1
    COMMAND ${GZIP_PROGRAM} -9nf ${man_dir}/robot-cli.1
    DEPENDS robot-cli
    COMMENT "Man page of robot-cli")
if(HELP2MAN_PROGRAM)
    # Run through PATH so that the usage line names the program, not its build path.
    add_custom_command(OUTPUT ${man_dir}/robot-simulator.1.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
        COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:robot-simulator>:$ENV{PATH}"
                ASAN_OPTIONS=detect_leaks=0
                ${HELP2MAN_PROGRAM} --no-info --section=1 "--name=robot server to develop and test against"
                --output=${man_dir}/robot-simulator.1 robot-simulator
        COMMAND ${GZIP_PROGRAM} -9nf ${man_dir}/robot-simulator.1
        DEPENDS robot-simulator
        COMMENT "Man page of robot-simulator"
        VERBATIM)
    list(APPEND man_pages ${man_dir}/robot-simulator.1.gz)
else()
    message(STATUS "help2man not found: the man page of robot-simulator is not built")
endif()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's copyright file and its changelog, where Debian looks for them.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/robotlink)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
    DESTINATION ${doc_dir})

install(FILES ${PROJECT_SOURCE_DIR}/cli/robot-cli.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME robot-cli)

# The Debian package: libraries, headers, CMake and pkg-config files,
# programs, man pages and completion in one package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME robotlink)
set(CPACK_PACKAGE_VENDOR "RobotLink developers")
set(CPACK_PACKAGE_CONTACT "RobotLink developers <dev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Qt controls that drive a remote robot server over TCP")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvane (libKelvane) is a TCP client or server control with a connection table and an optional secured mode; Tarvex (libTarvex) is the robot client control built on it. Includes their headers, CMake and pkg-config files, the robot-simulator server and the robot-cli client.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Run-time dependencies come from the ELF files; building against the headers
# also needs the Qt and Nettle development files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-base-dev, nettle-dev, pkgconf")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_STRIP_FILES ON)
include(CPack)
