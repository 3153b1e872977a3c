# Installs the build tree into a scratch prefix and imports the module from there, as a user does
# after `cmake --install`: the package, its module and its stub land in the site directory under
# the prefix.
# Run with cmake -P and -DBUILD_DIR= -DWORK_DIR= -DPYTHON= -DSITE_DIR=.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${output}")
endif()
if(NOT EXISTS ${WORK_DIR}/${SITE_DIR}/quv_package/__init__.pyi)
  message(FATAL_ERROR "no stub file in ${WORK_DIR}/${SITE_DIR}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WORK_DIR}/${SITE_DIR}
    ${PYTHON} -c "import quv_package, pathlib; assert pathlib.Path(quv_package.__file__).is_relative_to('${WORK_DIR}'), quv_package.__file__; quv_package.Application.read(quv_package.Application(tiles=[quv_package.TileImage(segments=[quv_package.Segment(address=0x4c000, memory_size=4)])]).write()); import quv_package.fleet"
  RESULT_VARIABLE status ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "import from the installed tree failed: ${output}")
endif()
