# Run by cpack once the files are staged (CPACK_PRE_BUILD_SCRIPTS): the
# package's Depends are what dpkg-shlibdeps finds in the binary, with GLFW
# named as either of Debian's builds of it. libglfw3 (X11) and
# libglfw3-wayland conflict and provide the same libglfw.so.3 with the same
# ABI, so a Depends on the one that happened to be installed here would
# remove the other from a user's system.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return() # a source package, or another generator asked for by name
endif()
set(glfw "libglfw3 (>= 3.3) | libglfw3-wayland (>= 3.3)")
set(prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
if(prefix STREQUAL "")
  set(prefix /usr)
endif()
set(work ${CPACK_TEMPORARY_DIRECTORY}/../shlibdeps)
file(REMOVE_RECURSE ${work})
# dpkg-shlibdeps looks for the package's control file in the working folder.
file(WRITE ${work}/debian/control "")
execute_process(
  COMMAND dpkg-shlibdeps -O -xlibglfw3 -xlibglfw3-wayland ${CPACK_TEMPORARY_DIRECTORY}${prefix}/bin/tessella
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE found
  ERROR_VARIABLE problems
  RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE ${work})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${problems}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" found "${found}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${glfw}, ${found}")
