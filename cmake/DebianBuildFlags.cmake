# Debian's build flags from dpkg-buildflags, with every hardening feature. Every build links with
# relro and bindnow; optimised builds also compile with fortify and the stack protector, and map
# the source and build folders to "." so that no build path ends up in the binaries. The debug
# information dpkg-buildflags asks for is left out: the package is stripped and carries none.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
function(reelwright_debian_flags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${DPKG_BUILDFLAGS} --get ${kind}
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(REMOVE_ITEM flags -g)
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
if(DPKG_BUILDFLAGS)
  reelwright_debian_flags(LDFLAGS ldflags)
  add_link_options(${ldflags})
  # Fortified functions need the optimiser; unoptimised builds would only warn.
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    reelwright_debian_flags(CPPFLAGS cppflags)
    reelwright_debian_flags(CXXFLAGS cxxflags)
    # Generated sources live in the build folder, which may be outside the source folder.
    add_compile_options(${cppflags} ${cxxflags} -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
  endif()
endif()
