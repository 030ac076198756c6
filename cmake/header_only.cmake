# orvelt_header_only(<var> <header> <folder>): a folder holding only a link to the folder of a
# header-only library from the build machine's /usr/include, in <var>. Such libraries are the
# same for every target, so cross builds take them from there too; linking only their own
# folder keeps every other header of the build machine from shadowing the target's.
function(orvelt_header_only var header folder)
  find_path(ORVELT_${folder}_INCLUDE ${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ORVELT_${folder}_INCLUDE)
    message(FATAL_ERROR "${header} is missing: see scripts/install-deps.sh")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/header-only/${folder})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${ORVELT_${folder}_INCLUDE}/${folder} ${dir}/${folder} SYMBOLIC)
  set(${var} ${dir} PARENT_SCOPE)
endfunction()
