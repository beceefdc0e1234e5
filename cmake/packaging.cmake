# Debian packages of the installed tree: `cpack -G DEB` in a build directory writes
#   libqel1     the shared libraries (with a shlibs file),
#   libqel-dev  headers, link names, pkg-config files and the CMake package `qel`,
#   qel-tools   qel and qelview with their manual pages and bash completion,
# with dependencies on Debian's packages found by dpkg-shlibdeps from what the build links.
set(CPACK_PACKAGE_NAME qel)
set(CPACK_PACKAGE_VENDOR "qel")
set(CPACK_PACKAGE_CONTACT "qel maintainers <qel-maintainers@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "seismological acquisition and analysis run-time")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libs dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_LIBS_PACKAGE_NAME libqel${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBS_DESCRIPTION "seismological acquisition and analysis run-time libraries
 The qel libraries: error reporting, tracked memory, descriptors, INI files
 and time conversion (libqelbase); digitiser packets, ring-buffer files,
 X-block rings, log buffers, Y-files, pick, station and map files
 (libqelacq); the exchange formats miniSEED, SAC, QuakeML and StationXML
 (libqelio); a GUI toolkit on X11 and Motif (libqelemu, libqelpm).")
# ldconfig runs through the trigger dpkg provides, not from maintainer scripts
file(WRITE ${PROJECT_BINARY_DIR}/debian-libs/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-libs/triggers)
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libqel${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "seismological acquisition and analysis run-time (development files)
 Headers, link names, pkg-config files (qelbase, qelacq, qelio, qelemu,
 qelpm) and the CMake package qel for programs that use the qel libraries.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libqel${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tool and viewer of the qel file formats
 qel creates, inspects and converts ring-buffer files, X-block rings, log
 buffers, pick, station and map files and exports them as miniSEED, SAC,
 QuakeML and StationXML; qelview shows maps and edits pick files.")
# the tools find the libraries through the shlibs file of libqel1
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})

# Each package's copyright file and changelog, as Debian wants them in its doc directory.
set(_doc ${PROJECT_BINARY_DIR}/debian-doc)
file(WRITE ${_doc}/copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qel

Files: *
Copyright: 2026 the qel developers
License: qel
 Copyright the qel developers. Redistribution terms are set by the project;
 see its README.
")
file(WRITE ${_doc}/changelog "qel (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  Fri, 25 Dec 2026 00:00:00 +0000
")
execute_process(COMMAND gzip -9nf ${_doc}/changelog)
foreach(_component libs dev tools)
  string(TOUPPER ${_component} _up)
  install(FILES ${_doc}/copyright ${_doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${_up}_PACKAGE_NAME} COMPONENT ${_component})
endforeach()

# Installed into /usr (a distribution package), the libraries are found by the system's own
# search: the relative search paths of relocatable installs are dropped there.
foreach(_component libs tools)
  install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      file(GLOB _installed "$ENV{DESTDIR}/usr/lib/libqel*.so.*.*" "$ENV{DESTDIR}/usr/bin/qel*")
      foreach(_f ${_installed})
        if(NOT IS_SYMLINK "${_f}")
          file(RPATH_REMOVE FILE "${_f}")
        endif()
      endforeach()
    endif()
  ]] COMPONENT ${_component})
endforeach()

include(CPack)
