# Install layout of the station software (GNUInstallDirs) and the helpers every folder's install
# rules use. Installed binaries find the project's libraries through run paths relative to their
# own place ($ORIGIN), so an installed tree runs wherever it was put (cmake --install --prefix).
#
#   bin/                          programs
#   lib[/<multiarch>]/            the libraries of both packages (versioned sonames)
#   lib[/<multiarch>]/lxstation/  private libraries of the simulators (simulated CAN bus)
#   lib[/<multiarch>]/lxstation/sim/  stand-in vendor libraries: found only through LX_LIBRARY_PATH
#   include/lxstation/            headers of both packages, as the sources include them
#   lib[/<multiarch>]/cmake/Drovan/   find_package(Drovan)
#   share/<package>/examples/     station files and scripts
#   share/doc/<package>/          documentation
include(GNUInstallDirs)

set(LX_PACKAGE lxstation)
set(LX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/${LX_PACKAGE})
set(LX_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${LX_PACKAGE})
set(LX_INSTALL_SIM_LIBDIR ${LX_INSTALL_PRIVATE_LIBDIR}/sim)
set(LX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Drovan)
set(LX_INSTALL_UIDIR ${CMAKE_INSTALL_DATADIR}/${LX_PACKAGE}/designer)
# Package names of the install components (the Debian packages of packaging/CPackConfig.cmake).
set(LX_PACKAGE_runtime ${LX_PACKAGE})
set(LX_PACKAGE_gui ${LX_PACKAGE}-gui)
set(LX_PACKAGE_tango ${LX_PACKAGE}-tango)
set(LX_PACKAGE_sim ${LX_PACKAGE}-sim)
set(LX_PACKAGE_dev ${LX_PACKAGE}-dev)

# Run paths from a program's folder and from the private folders to the library folder.
file(RELATIVE_PATH lx_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set(LX_PROGRAM_RPATH "$ORIGIN/${lx_bin_to_lib}")
set(LX_PRIVATE_RPATH "$ORIGIN/..")
set(LX_SIM_RPATH "$ORIGIN/..;$ORIGIN/../..")

# The version header (lxversion.h), regenerated at every build from the version control
# description; a program that prints its version links lxversion.
set(LX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_target(lxversion_header
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${LX_GENERATED_DIR}/lxversion.h
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/LxVersion.cmake
    BYPRODUCTS ${LX_GENERATED_DIR}/lxversion.h
    COMMENT "" VERBATIM)
add_library(lxversion INTERFACE)
target_include_directories(lxversion INTERFACE ${LX_GENERATED_DIR})
add_dependencies(lxversion lxversion_header)

# lx_install_libraries(COMPONENT comp [EXPORT] targets...): shared libraries of the packages into
# the library folder, versioned; EXPORT also puts them in find_package(Drovan) with their
# development link in the development package.
function(lx_install_libraries)
    cmake_parse_arguments(L "EXPORT" "COMPONENT" "" ${ARGN})
    foreach(target ${L_UNPARSED_ARGUMENTS})
        set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                              INSTALL_RPATH "$ORIGIN")
        if(L_EXPORT)
            install(TARGETS ${target} EXPORT DrovanTargets
                    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${L_COMPONENT} NAMELINK_COMPONENT dev)
        else()
            install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${L_COMPONENT}
                    NAMELINK_SKIP)
        endif()
    endforeach()
endfunction()

# lx_install_programs(COMPONENT comp targets... [RPATH extra...]): programs into the program folder.
function(lx_install_programs)
    cmake_parse_arguments(P "" "COMPONENT" "RPATH" ${ARGN})
    foreach(target ${P_UNPARSED_ARGUMENTS})
        target_link_libraries(${target} PRIVATE lxversion)
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${LX_PROGRAM_RPATH};${P_RPATH}")
        install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${P_COMPONENT})
        lx_add_manpage(${target} ${P_COMPONENT})
    endforeach()
endfunction()

# lx_install_standins(targets...): stand-in vendor libraries into the simulators' private folder,
# under the file name the loader looks for and never on the system's library path.
function(lx_install_standins)
    foreach(target ${ARGN})
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${LX_SIM_RPATH}")
        install(TARGETS ${target} LIBRARY DESTINATION ${LX_INSTALL_SIM_LIBDIR} COMPONENT sim NAMELINK_SKIP)
    endforeach()
endfunction()

# lx_install_headers(DIR folder): the headers of a source folder (and its subfolders) as
# include/lxstation/<folder>/..., for the development package.
function(lx_install_headers folder)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/ DESTINATION ${LX_INSTALL_INCLUDEDIR}/${folder}
            COMPONENT dev FILES_MATCHING PATTERN "*.h")
endfunction()

# What each program's man page says it is (the NAME line).
set(LX_MANPAGE_NAME_lxstation "run the axes of a station's motor set and check a motor set")
set(LX_MANPAGE_NAME_lxscript "run a measuring script on the motor package")
set(LX_MANPAGE_NAME_lxforms "the operator forms of a motor set")
set(LX_MANPAGE_NAME_Lumivor "start the measuring program of a station")
set(LX_MANPAGE_NAME_lxtangoserver "export the axes of a motor set as Tango devices")
set(LX_MANPAGE_NAME_lxsim "simulate the controllers of one family on a pseudo-terminal")

# lx_add_manpage(program component): with LX_MANPAGES, a man page made by help2man from the
# program's --help and --version (cmake/LxManPage.cmake), installed with the program.
function(lx_add_manpage program component)
    if(NOT LX_MANPAGES)
        return()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}> -DOUTPUT=${page}
                "-DNAME=${LX_MANPAGE_NAME_${program}}" -P ${CMAKE_SOURCE_DIR}/cmake/LxManPage.cmake
        DEPENDS ${program} ${CMAKE_SOURCE_DIR}/cmake/LxManPage.cmake VERBATIM)
    add_custom_target(${program}_manpage ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# Each package's Debian documentation: copyright and change log.
function(lx_install_package_docs component)
    set(package ${LX_PACKAGE_${component}})
    set(changelog ${CMAKE_BINARY_DIR}/packaging/${package}/changelog)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
    add_custom_command(OUTPUT ${changelog}.gz COMMAND gzip -9nkf ${changelog} DEPENDS ${changelog} VERBATIM)
    add_custom_target(lx_changelog_${component} ALL DEPENDS ${changelog}.gz)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${changelog}.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()
