# Warnings for targets built from our own sources (generated schema code opts out per file).
function(quv_package_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
  # GCC 12's -Wrestrict fires falsely inside libstdc++ wherever optimisation inlines a string
  # concatenation such as "." + name (GCC bug 105329, fixed in GCC 13); it says nothing about our
  # code, so it is switched off for that compiler only.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(QUV_PACKAGE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
