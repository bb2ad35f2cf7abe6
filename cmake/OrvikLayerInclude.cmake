# orvik_layer_include(TARGET FOLDER)
# Exposes one top-level folder of the component to the users of TARGET under its own name
# (`#include "FOLDER/x.h"`), and nothing else of the tree. The build tree holds a folder per layer
# with a single link named FOLDER to the source folder: a target that links only the layers below
# it cannot include a header of a layer above, so a wrong-way include fails to compile.
function(orvik_layer_include target folder)
  set(root ${CMAKE_BINARY_DIR}/layer_include/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
