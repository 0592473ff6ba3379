# What `cmake --install` puts in place and what `cpack -G DEB` packs: the
# editor, its manual page, and its README with the picture and the documents
# the README links to, the changelog and the copyright file; nothing from the
# tests, benchmarks or tools. The editor is named on its own, so other programs built beside it
# stay out.
include(GNUInstallDirs)
# Debian's documentation folder is named after the package, in lower case.
set(TESSELLA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tessella)

install(TARGETS tessella RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiler's version notes (.comment) are no use in the installed binary;
# Debian's own packages go without them.
if(CMAKE_OBJCOPY)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tessella\"
                  COMMAND_ERROR_IS_FATAL ANY)")
endif()
install(FILES README.md docs/copyright DESTINATION ${TESSELLA_DOC_DIR})
install(FILES docs/tessella.png docs/developing.md docs/drawing.md docs/files.md docs/installing.md docs/limits.md
              docs/measuring.md docs/signals.md
        DESTINATION ${TESSELLA_DOC_DIR}/docs)

# The manual page and the changelog are installed compressed, as Debian
# compresses them: gzip -9 without a name or time in the header, so that the
# same text gives the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(TESSELLA_COMPRESSED_DOCS "")
foreach(document tessella.1 changelog)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/docs/${document}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/docs
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${GZIP_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/docs/${document}
            ${compressed}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/${document}
    VERBATIM)
  list(APPEND TESSELLA_COMPRESSED_DOCS ${compressed})
endforeach()
add_custom_target(tessella-docs ALL DEPENDS ${TESSELLA_COMPRESSED_DOCS})
# scripts/run builds the editor alone; what installs with it comes along.
add_dependencies(tessella tessella-docs)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/docs/tessella.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/docs/changelog.gz DESTINATION ${TESSELLA_DOC_DIR})

# cpack builds what it packs and nothing else: by default it would first
# build every target (tests, benchmarks and tools, minutes of work) through
# the install target's dependency on all. `make install` therefore needs the
# editor built first, as `cmake --install` always has.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
cmake_host_system_information(RESULT TESSELLA_CORES QUERY NUMBER_OF_LOGICAL_CORES)
set(CPACK_INSTALL_COMMANDS "${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target tessella --parallel ${TESSELLA_CORES}")

# Values reach cpack exactly as written here (the regular expressions below
# keep their backslashes).
set(CPACK_VERBATIM_VARIABLES ON)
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
# The dependencies dpkg-shlibdeps finds in the binary, worked out by
# cmake/package-depends.cmake once the files are staged; GLFW is named there
# as either of Debian's two builds of it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package-depends.cmake)
# The GL entry points are looked up at run time through GLFW, so the binary
# names no GL library that dpkg-shlibdeps could find.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libgl1)
# As Debian does: the binary stripped, its debug information (a RelWithDebInfo
# build has plenty) in a separate tessella-dbgsym package.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# That package's md5sums and documents, mended as Debian's tools make them.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package-dbgsym.cmake)
# `make package_source` packs the checkout: not the build folders in it.
set(CPACK_SOURCE_IGNORE_FILES "/\\.git(/|$)" "/build[^/]*/" "/out/" "/\\.cache/")
include(CPack)
