# Installs a build tree into a scratch prefix, then builds and runs the consumer project against
# it twice: once through find_package(quv_package CONFIG), once with the flags of quv_package.pc.
# Run with cmake -P and -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DGENERATOR= -DCXX_COMPILER=
# -DCXX_FLAGS= -DLINKER_FLAGS= -DBUILD_TYPE=.
cmake_minimum_required(VERSION 3.25)

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run_step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

run_step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run_step(${WORK_DIR}/build/quv_package_consumer)
if(NOT step_output STREQUAL "ok\n")
  message(FATAL_ERROR "the consumer printed: ${step_output}")
endif()

# The .pc file locates everything relative to itself, so it works from the scratch prefix too.
file(GLOB pc_file ${prefix}/lib*/pkgconfig/quv_package.pc ${prefix}/lib/*/pkgconfig/quv_package.pc)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run_step(pkg-config --cflags --libs quv_package)
separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
separate_arguments(compile_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINKER_FLAGS}")
run_step(${CXX_COMPILER} ${compile_flags} -std=c++23 ${SOURCE_DIR}/main.cpp ${pc_flags} ${link_flags}
  -o ${WORK_DIR}/consumer_pkg_config)
run_step(${WORK_DIR}/consumer_pkg_config)
if(NOT step_output STREQUAL "ok\n")
  message(FATAL_ERROR "the pkg-config consumer printed: ${step_output}")
endif()
