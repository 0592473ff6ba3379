# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS): mends
# the debug-symbols package as Debian's own are made. CPack 3.25 writes that
# package's md5sums with the absolute paths of its staging folder, which dpkg
# and lintian read as files the package lacks, and gives it no documents;
# Debian's dbgsym packages share the main package's through a link.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(work ${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-mend)
  file(REMOVE_RECURSE ${work})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${work} COMMAND_ERROR_IS_FATAL ANY)

  # The sums again, each path relative to the package's root.
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${work} ${work}/*)
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(sums "")
  foreach(path IN LISTS files)
    file(MD5 ${work}/${path} sum)
    string(APPEND sums "${sum}  ${path}\n")
  endforeach()
  file(WRITE ${work}/DEBIAN/md5sums "${sums}")

  # The package depends on the main one at the same version, so its
  # documents (the copyright file, the changelog) are the main package's.
  string(REGEX REPLACE "^.*/([^/_]*)-dbgsym_[^/]*$" "\\1" main ${package})
  foreach(folder usr/share usr/share/doc)
    file(MAKE_DIRECTORY ${work}/${folder})
    file(CHMOD ${work}/${folder} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                       WORLD_READ WORLD_EXECUTE)
  endforeach()
  file(CREATE_LINK ${main} ${work}/usr/share/doc/${main}-dbgsym SYMBOLIC)

  execute_process(COMMAND dpkg-deb --root-owner-group --build ${work} ${package} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${work})
endforeach()
