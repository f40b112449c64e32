# Warnings for the project's own targets, added as PRIVATE compile options so they never reach
# consumers (a linked INTERFACE target would end up in the exported link interface of the static
# library). Warnings fail the build only in CI: .ci/run sets VESSA_WARNINGS_AS_ERRORS=ON, which the
# presets pass on as CMAKE_COMPILE_WARNING_AS_ERROR, so a newer compiler's new warning never stops
# a user's build.
function(vessa_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic
      # The cycle arithmetic mixes 32- and 64-bit unsigned values; every narrowing is spelled out.
      -Wconversion -Wsign-conversion -Wshadow
      -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
  endif()
endfunction()
