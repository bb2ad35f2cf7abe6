# Where `cmake --install` puts things, as GNU install directories relative to the prefix, and the
# relative steps between them that the run paths, the pkg-config file, the CMake package and the
# host library use, so an installed tree works from whatever prefix it lands in or is moved to.
# Included before the sub-folders; cmake/OrvikInstall.cmake has the rules themselves.
include(GNUInstallDirs)

foreach(dir CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the prefix (the installed tree is relocatable)")
  endif()
endforeach()

# The component and its companion modules share a folder of their own, since the component loads
# the modules from its own directory.
set(ORVIK_INSTALL_COMPONENTDIR ${CMAKE_INSTALL_LIBDIR}/orvik)
set(ORVIK_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(ORVIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvik)

# orvik_relative_path(VAR FROM TO): the path from one install folder to another ("../lib").
function(orvik_relative_path var from to)
  file(RELATIVE_PATH rel "/${from}" "/${to}")
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  set(${var} "${rel}" PARENT_SCOPE)
endfunction()

orvik_relative_path(ORVIK_COMPONENT_SUBDIR ${CMAKE_INSTALL_LIBDIR} ${ORVIK_INSTALL_COMPONENTDIR})
