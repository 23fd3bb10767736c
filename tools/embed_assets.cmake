# kalmira_embed_assets(<target> <folder> [<depends>...])
#
# Compresses every file below <folder> into a read-only table compiled into <target>, which then
# defines kalmira::embedded_page_assets(). <depends> are the files or targets whose change means
# the folder changed (a stamp written by the step that fills the folder, or the folder's files).
function(kalmira_embed_assets target folder)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_assets.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_assets.stamp)
  add_custom_command(
    OUTPUT ${output} ${stamp}
    COMMAND kalmira_embed_tool ${folder} ${output} ${stamp}
    DEPENDS kalmira_embed_tool ${ARGN}
    COMMENT "Embedding ${folder} into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

# kalmira_embed_folder_files(<target> <folder>): the same for a folder kept in the source tree,
# whose files are known when the build is configured.
function(kalmira_embed_folder_files target folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*)
  kalmira_embed_assets(${target} ${folder} ${files})
endfunction()
