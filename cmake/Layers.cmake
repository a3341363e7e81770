# Headers are included as "folder/file.h". Each library exposes only its own
# folder: an include root of its own in the build tree holds a link to the
# folder and nothing else, so a target reaches a folder's headers only by
# linking the library that owns it (directly or through a PUBLIC dependency).
#   zelt_expose(target folder [INTERFACE])
function(zelt_expose alvo pasta)
  string(REPLACE "/" "_" nome "${pasta}")
  set(raiz ${CMAKE_BINARY_DIR}/include/${nome})
  get_filename_component(pai ${raiz}/${pasta} DIRECTORY)
  file(MAKE_DIRECTORY ${pai})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${pasta} ${raiz}/${pasta} SYMBOLIC)
  if(ARGV2 STREQUAL "INTERFACE")
    target_include_directories(${alvo} INTERFACE ${raiz})
  else()
    target_include_directories(${alvo} PUBLIC ${raiz})
  endif()
endfunction()

# zelt_library(name folder sources...): a static library of one folder, with
# its include root and the alias zelt::name.
function(zelt_library nome pasta)
  add_library(zelt_${nome} STATIC ${ARGN})
  add_library(zelt::${nome} ALIAS zelt_${nome})
  zelt_expose(zelt_${nome} ${pasta})
endfunction()
