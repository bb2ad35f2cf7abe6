# orvik_add_resources(<target> <TYPE> <NAME-or-NUMBER> <FILE> [<TYPE> <NAME-or-NUMBER> <FILE> ...])
#
# Compiles the files into <target> as its resources and generates the module's exported lookup
# table (`orvik_resource_table`, read by FindResourceW). A purely numeric NAME or TYPE is a
# resource number ("101" is found by MAKEINTRESOURCEW(101)). Call it once per target, with every
# resource. FILE may be relative to the calling directory and may be produced at build time by a
# custom command of the same directory; the table is regenerated when a file changes.
#
#   orvik_add_resources(OrvikDsPlay REGISTRY 101 appid.rgs REGISTRY 102 player.rgs
#                       TYPELIB 1 ${CMAKE_CURRENT_BINARY_DIR}/OrvikDsPlay.tlb)
function(orvik_add_resources target)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/OrvikEmbedResources.cmake)
  set(args ${ARGN})
  list(LENGTH args count)
  math(EXPR rest "${count} % 3")
  if(count EQUAL 0 OR NOT rest EQUAL 0)
    message(FATAL_ERROR "orvik_add_resources(${target}): expected TYPE NAME FILE triples")
  endif()
  set(manifest "")
  set(files "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR n "${i} + 1")
    math(EXPR f "${i} + 2")
    list(GET args ${i} type)
    list(GET args ${n} name)
    list(GET args ${f} file)
    if(type MATCHES "^[0-9]+$")
      set(type "#${type}")
    endif()
    if(name MATCHES "^[0-9]+$")
      set(name "#${name}")
    endif()
    if(NOT type MATCHES "^[#A-Za-z0-9_.-]+$" OR NOT name MATCHES "^[#A-Za-z0-9_.-]+$")
      message(FATAL_ERROR "orvik_add_resources(${target}): type and name must be plain ASCII words")
    endif()
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(APPEND manifest "${type}|${name}|${file}\n")
    list(APPEND files "${file}")
  endforeach()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.txt)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cc)
  file(GENERATE OUTPUT ${list_file} CONTENT "${manifest}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DLIST_FILE=${list_file} -DOUTPUT=${output} -P ${script}
    DEPENDS ${files} ${list_file} ${script}
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  # Only the headers' directories: a link call here would clash with a caller's plain-signature
  # target_link_libraries.
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:orvik_platform_headers,INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()

# orvik_add_typelib(<target> <DESCRIPTION> <OUTPUT>)
#
# Builds the type library OUTPUT from its text description with orvik-mktlb, as a target of its
# own; pass OUTPUT to orvik_add_resources (same directory) to compile it into a module, or install
# it beside the module.
function(orvik_add_typelib target description output)
  get_filename_component(description "${description}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output "${output}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  add_custom_command(
    OUTPUT ${output}
    COMMAND orvik-mktlb ${description} ${output}
    DEPENDS orvik-mktlb ${description}
    COMMENT "Building type library ${output}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${output})
endfunction()
