# Version resources take the product version as four numbers and as text; both come from ProductVersionText.
function(tolvane_version_defines target)
  target_compile_definitions(${target} PRIVATE
    TOLVANE_VERSION_TEXT="${ProductVersionText}"
    TOLVANE_VERSION_MAJOR=${TOLVANE_VERSION_MAJOR}
    TOLVANE_VERSION_MINOR=${TOLVANE_VERSION_MINOR}
    TOLVANE_VERSION_PATCH=${TOLVANE_VERSION_PATCH})
endfunction()
