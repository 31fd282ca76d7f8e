# qrmx_headers(TARGET FOLDER): the library's headers, included as "FOLDER/name.h", visible to
# the library and to what links it, and nothing else of the tree. Each library has an include
# root of its own in the build folder that holds a link to its folder, so a file that includes a
# folder its library does not link fails to compile (the layout test says which folder may
# include which). Where links cannot be made (Windows without the right to make them), the
# whole tree is visible instead, and the layout test still holds the line.
function(qrmx_headers target folder)
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(link ${root}/${folder})
  if(NOT IS_SYMLINK ${link})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} RESULT failed SYMBOLIC)
    if(failed)
      message(STATUS "${target}: no link for its headers (${failed}); the whole tree is visible")
      target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR})
      return()
    endif()
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()
