# This CMake's Ninja rule for moc does not notice a newly added header with Q_OBJECT (its
# dependencies on the source list are order-only). When a target's source list changes, remove
# moc's stamp so the next build scans again.
function(vorlix_refresh_moc_on_new_sources target)
  set(sources ${ARGN})
  string(REPLACE ";" "\n" list_text "${sources}")
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  set(previous "")
  if(EXISTS ${list_file})
    file(READ ${list_file} previous)
  endif()
  if(NOT previous STREQUAL "${list_text}\n")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    file(WRITE ${list_file} "${list_text}\n")
  endif()
endfunction()
