# What `cmake --install` puts in place and what `cpack -G DEB` packs: the
# editor and its README, nothing from the tests, benchmarks or tools. The
# editor is named on its own, so other programs built beside it stay out.
include(GNUInstallDirs)
install(TARGETS tessella RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Debian's documentation folder is named after the package, in lower case.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tessella)

set(CPACK_PACKAGE_NAME tessella)
set(CPACK_PACKAGE_VENDOR "The Tessella project")
set(CPACK_PACKAGE_CONTACT "Tessella maintainers <maintainers@tessella.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor for flat glyphs made of triangles on a 16 x 16 grid")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessella builds a flat glyph out of black triangles whose corners snap to
a 16 x 16 grid, in one OpenGL window driven by the keyboard and the mouse.
It saves the drawing as text to fonts/lower-case-z.tsl in the folder it is
started in, loads it back, and exports it as Standard ML source.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The GL entry points are looked up at run time through GLFW, so the binary
# names no GL library that dpkg-shlibdeps could find.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libgl1)
# As Debian does: the binary stripped, its debug information (a RelWithDebInfo
# build has plenty) in a separate tessella-dbgsym package.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# `make package_source` packs the checkout: not the build folders in it.
set(CPACK_SOURCE_IGNORE_FILES "/\\.git(/|$)" "/build[^/]*/" "/out/" "/\\.cache/")
include(CPack)
