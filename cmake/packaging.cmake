# Install rules and packages: a .deb of the client and the sample server on Linux, a zip of
# pipe-client.exe and pipe-server.exe on Windows.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # On Windows the program and its papers sit side by side in one folder, as in the zip.
  set(program_destination .)
  set(papers_destination .)
else()
  set(program_destination ${CMAKE_INSTALL_BINDIR})
  set(papers_destination ${CMAKE_INSTALL_DOCDIR})
endif()

# The sample server ships with the client, to try it with.
install(TARGETS pipe-client pipe-server RUNTIME DESTINATION ${program_destination}
  COMPONENT client)
install(FILES README.md LICENSE DESTINATION ${papers_destination} COMPONENT client)
# The documents that README.md links to, where its links find them.
set(linked_documents docs/development.md docs/performance.md docs/performance-results.md
  docs/testing.md)
install(FILES ${linked_documents} DESTINATION ${papers_destination}/docs COMPONENT client)

if(WIN32)
  # The checksums of what was just installed, in the form that `sha256sum -c` reads.
  install(CODE "set(sums_file \"${CMAKE_CURRENT_BINARY_DIR}/SHA256SUMS\")
    set(summed_files pipe-client.exe pipe-server.exe README.md LICENSE ${linked_documents})"
    COMPONENT client)
  install(CODE [[
    set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(sums "")
    foreach(name IN LISTS summed_files)
      file(SHA256 "${folder}/${name}" sum)
      string(APPEND sums "${sum}  ${name}\n")
    endforeach()
    file(WRITE "${sums_file}" "${sums}")
    file(INSTALL "${sums_file}" DESTINATION "${CMAKE_INSTALL_PREFIX}")
  ]] COMPONENT client)
else()
  # Manual pages are installed compressed, without a time stamp in the gzip header.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(manuals)
  foreach(program IN ITEMS pipe-client pipe-server)
    set(manual ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
    add_custom_command(OUTPUT ${manual}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/docs/${program}.1 ${manual}
      COMMAND ${GZIP_PROGRAM} -9nf ${manual}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/${program}.1
      VERBATIM)
    list(APPEND manuals ${manual}.gz)
  endforeach()
  add_custom_target(manual ALL DEPENDS ${manuals})
  install(FILES ${manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)

  # What Debian wants beside the program, and only in the .deb.
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog ${changelog}
    COMMAND ${GZIP_PROGRAM} -9nf ${changelog}
    DEPENDS cmake/debian/changelog
    VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
  install(FILES cmake/debian/copyright ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME pipe-client)
set(CPACK_PACKAGE_CONTACT "pipe-client authors <pipe-client@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console client that shows what a named pipe server writes")
set(CPACK_PACKAGE_DESCRIPTION [[
pipe-client connects to the named pipe \\127.0.0.1\pipe\felvarin8 and writes
every piece of UTF-16 text the server sends to standard output, each behind a
label, until the server closes its end. On Linux the pipe is the Unix domain
socket $TMPDIR/CoreFxPipe_felvarin8, where the named pipes of .NET live.
The sample server pipe-server, to try the client with, comes with it.]])
# One package of the components named for each generator below.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # Unpacked, the zip gives one folder, not loose files.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL client)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_COMPONENTS_ALL client debian)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    # dpkg knows only the build machine's architecture and its libraries: the target's runtimes
    # are named as for amd64, and scripts/release checks the symbol versions against them.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.4), libstdc++6 (>= 11)")
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()
# Archives take their time stamps from the commit being packed.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-commit-time.cmake)
set(CPACK_PIPE_CLIENT_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
include(CPack)
