# Each folder is a library whose headers are seen only by itself and by what links it, so
# an include that runs up the layers (service <- ui <- pickers <- console <- app) fails to
# compile instead of just looking wrong. The source tree's root is on no include path:
# every target gets a folder of its own holding one link, <folder> -> the source folder,
# and "<folder>/header.h" resolves only through the targets it links. A folder may be
# nested ("service/json"): its headers are then "service/json/header.h".
function(vemira_layer_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/layer_include/${folder})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
