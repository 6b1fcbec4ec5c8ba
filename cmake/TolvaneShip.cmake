# tolvane_ship(target): the target is one of the shipped binaries. It is linked into bin/, stripped there,
# with its debug information kept in bin/.debug/ (the folder a debugger searches beside a binary, named by
# the binary's debug link), and the stripped file is copied to the test programs' folder, so that every
# test runs the very bytes that ship.
function(tolvane_ship target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOLVANE_SHIP_DIR})
  set(_file $<TARGET_FILE:${target}>)
  set(_debug ${TOLVANE_SHIP_DIR}/.debug/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVANE_SHIP_DIR}/.debug
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${_file} ${_debug}
    COMMAND ${CMAKE_STRIP} --strip-all ${_file}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${_debug} ${_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -E copy ${_file} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/
    VERBATIM)
endfunction()
