# Install layout of a system tool on Debian: the executable in sbin (an administrator's tool;
# its setup needs root), the man page in section 8, the completion scripts where Debian's
# shells look for them, the systemd units, and the copyright file and changelog. With
# `cmake --install <build> --prefix /usr` everything lands where the Debian package puts it.
include(GNUInstallDirs)

# Directories made while installing get the usual mode whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(BINKEEPER_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Directory of the systemd system units, relative to the install prefix")

set(dist_dir ${PROJECT_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${dist_dir})
set(capture ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/capture.cmake --)
set(dist_files)

# The completion scripts are whatever the built executable writes, so they always match its
# commands and flags.
foreach(shell_and_file IN ITEMS bash:binkeeper zsh:_binkeeper fish:binkeeper.fish)
  string(REPLACE ":" ";" shell_and_file ${shell_and_file})
  list(GET shell_and_file 0 shell)
  list(GET shell_and_file 1 file)
  add_custom_command(
    OUTPUT ${dist_dir}/completion/${shell}/${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dist_dir}/completion/${shell}
    COMMAND ${capture} ${dist_dir}/completion/${shell}/${file}
            $<TARGET_FILE:binkeeper> completion ${shell}
    DEPENDS binkeeper
    COMMENT "Writing the ${shell} completion script"
    VERBATIM)
  list(APPEND dist_files ${dist_dir}/completion/${shell}/${file})
endforeach()

# Debian keeps manual pages and changelogs compressed, without a name or time stamp in the
# gzip header so that two builds give the same bytes.
foreach(source_and_file IN ITEMS doc/binkeeper.8:binkeeper.8.gz
                                 packaging/debian/changelog:changelog.gz)
  string(REPLACE ":" ";" source_and_file ${source_and_file})
  list(GET source_and_file 0 source)
  list(GET source_and_file 1 file)
  add_custom_command(
    OUTPUT ${dist_dir}/${file}
    COMMAND ${capture} ${dist_dir}/${file} gzip -9 -n -c ${PROJECT_SOURCE_DIR}/${source}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND dist_files ${dist_dir}/${file})
endforeach()

add_custom_target(binkeeper_dist ALL DEPENDS ${dist_files})

install(TARGETS binkeeper RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${dist_dir}/binkeeper.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${dist_dir}/completion/bash/binkeeper
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${dist_dir}/completion/zsh/_binkeeper
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${dist_dir}/completion/fish/binkeeper.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${dist_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The services name the executable by its full path, which depends on the prefix given at
# install time (`cmake --install --prefix`), not on the one known when configuring; so they are
# written while installing, straight to their destination.
if(IS_ABSOLUTE "${CMAKE_INSTALL_SBINDIR}")
  set(sbindir_at_install "${CMAKE_INSTALL_SBINDIR}")
else()
  set(sbindir_at_install "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}")
endif()
install(CODE "
  set(unit_dir \"${BINKEEPER_SYSTEMD_UNIT_DIR}\")
  if(NOT IS_ABSOLUTE \"\${unit_dir}\")
    set(unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${unit_dir}\")
  endif()
  set(BINKEEPER_SBINDIR \"${sbindir_at_install}\")
  foreach(unit binkeeper-cron.service binkeeper.service)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${unit_dir}/\${unit}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/systemd/\${unit}.in\"
                   \"\$ENV{DESTDIR}\${unit_dir}/\${unit}\" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit_dir}/\${unit}\")
  endforeach()
")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/binkeeper-cron.timer
        DESTINATION ${BINKEEPER_SYSTEMD_UNIT_DIR})
