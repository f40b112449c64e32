# Warnings for the project's own targets, added as PRIVATE compile options so they never reach
# consumers (a linked INTERFACE target would end up in the exported link interface of the static
# library). -Werror comes from the CI presets, not from here.
function(vessa_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic
      # The cycle arithmetic mixes 32- and 64-bit unsigned values; every narrowing is spelled out.
      -Wconversion -Wsign-conversion -Wshadow
      -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
  endif()
endfunction()
