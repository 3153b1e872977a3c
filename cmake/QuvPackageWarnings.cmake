# Warnings for targets built from our own sources (generated schema code opts out per file).
function(quv_package_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
  if(QUV_PACKAGE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
