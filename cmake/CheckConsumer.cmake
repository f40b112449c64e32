# Installs the build in BUILD_DIR into a scratch prefix, then configures, builds and runs the
# consumer projects in SOURCE_DIR against that prefix alone: the one that asks for the `io`
# component reads REPORT (skipped when REPORT is empty: a build without the reader); the one in
# SOURCE_DIR/plain asks for the libraries alone and is configured with the reader's dependencies
# hidden, which it must not need.
foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR CXX_COMPILER REPORT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
if(NOT CONFIG)
  set(CONFIG Debug)
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGV}")
  endif()
endfunction()

# Configures and builds the project in `source` into `build`; further arguments go to the
# configure step.
function(build source build)
  run(${CMAKE_COMMAND} -S "${source}" -B "${build}"
    -D "CMAKE_PREFIX_PATH=${prefix}" -D "CMAKE_CXX_COMPILER=${CXX_COMPILER}" -D "CMAKE_BUILD_TYPE=${CONFIG}"
    # Sanitizer builds: the consumer must link the same runtimes as the installed library.
    -D "CMAKE_CXX_FLAGS=${CXX_FLAGS}" -D "CMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" ${ARGN})
  run(${CMAKE_COMMAND} --build "${build}" --config "${CONFIG}")
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --config "${CONFIG}")

if(REPORT)
  build("${SOURCE_DIR}" "${WORK_DIR}/build")
  run("${WORK_DIR}/build/vessa_consumer")
  run("${WORK_DIR}/build/vessa_reader_consumer" "${REPORT}")
endif()

set(hidden)
foreach(dependency fmt simdjson ZLIB zstd Threads)
  list(APPEND hidden -D "CMAKE_DISABLE_FIND_PACKAGE_${dependency}=TRUE")
endforeach()
build("${SOURCE_DIR}/plain" "${WORK_DIR}/plain" ${hidden})
run("${WORK_DIR}/plain/vessa_consumer")
