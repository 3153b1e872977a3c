# Installs a build tree into a scratch prefix, then builds the examples against it, the way their
# users build: through find_package(quv_package CONFIG), and one of them with the flags of
# quv_package.pc. Runs them as a chain: the compiler back end writes a package and reads it back,
# the loader reads it and leaves a run's output, the profiler reads both.
# Run with cmake -P and -DBUILD_DIR= -DEXAMPLES_DIR= -DWORK_DIR= -DGENERATOR= -DCXX_COMPILER=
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

# Configures and builds the project in `source` against the prefix, in `binary`.
function(build_against_prefix source binary)
  run_step(${CMAKE_COMMAND} -S ${source} -B ${binary} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
  run_step(${CMAKE_COMMAND} --build ${binary})
endfunction()

# Fails unless the last step printed `expected` (a regular expression).
function(expect_output what expected)
  if(NOT step_output MATCHES "${expected}")
    message(FATAL_ERROR "${what} printed:\n${step_output}\nexpected to match: ${expected}")
  endif()
endfunction()

# The generated schema headers are installed with the record headers.
if(NOT EXISTS ${prefix}/include/quv_package/application.capnp.h)
  message(FATAL_ERROR "the install has no include/quv_package/application.capnp.h")
endif()

# The .pc file locates everything relative to itself, so it works from the scratch prefix too.
file(GLOB pc_file ${prefix}/lib*/pkgconfig/quv_package.pc ${prefix}/lib/*/pkgconfig/quv_package.pc)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run_step(pkg-config --cflags --libs quv_package)
separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
separate_arguments(compile_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINKER_FLAGS}")
run_step(${CXX_COMPILER} ${compile_flags} -std=c++23 -Wall -Wextra -Wpedantic -Werror
  ${EXAMPLES_DIR}/compiler_backend.cpp ${pc_flags} ${link_flags} -o ${WORK_DIR}/backend_pkg_config)
run_step(${WORK_DIR}/backend_pkg_config ${WORK_DIR}/pkg_config.quvpkg)
expect_output("the pkg-config compiler_backend" "^wrote [0-9]+ bytes, read back equal\n$")

build_against_prefix(${EXAMPLES_DIR} ${WORK_DIR}/examples)
set(examples ${WORK_DIR}/examples)
run_step(${examples}/compiler_backend ${WORK_DIR}/example.quvpkg)
expect_output(compiler_backend "^wrote [0-9]+ bytes, read back equal\n$")
run_step(${examples}/loader ${WORK_DIR}/example.quvpkg ${WORK_DIR}/run-output.bin)
expect_output(loader "tile 0: 512 bytes at 0x4c000, entry 0x4c000\ntile 1: 512 bytes at 0x4c000")
# The stand-in run counts from 1000 in steps of 250, one count per word: "logits" holds 4 of them.
expect_output(loader "logits: 16 bytes from offset 0: e8 03 00 00 e2 04 00 00 dc 05 00 00 d6 06 00 00\n")
run_step(${examples}/profiler ${WORK_DIR}/example.quvpkg ${WORK_DIR}/run-output.bin 1000000000)
# Each step lasts 250 cycles: tile 0 exchanges once and computes twice, tile 1 computes and waits.
expect_output(profiler
  "tile 0: Exchange 250 cycles \\(0.250 us\\), Compute 500 cycles \\(0.500 us\\), Synchronization 0 cycles")
expect_output(profiler "tile 1: Exchange 0 cycles \\(0.000 us\\), Compute 250 cycles \\(0.250 us\\), Synchronization 250 cycles")
expect_output(profiler "report: [0-9]+ bytes")

# The README's signing and verifying code, on a copy of the package and keys made as it says.
set(signing ${WORK_DIR}/signing)
file(MAKE_DIRECTORY ${signing})
file(COPY_FILE ${WORK_DIR}/example.quvpkg ${signing}/model.quvpkg)
run_step(openssl genpkey -algorithm ed25519 -out ${signing}/compiler.pem)
run_step(openssl pkey -in ${signing}/compiler.pem -pubout -out ${signing}/compiler.pub)
execute_process(COMMAND ${examples}/signing WORKING_DIRECTORY ${signing} RESULT_VARIABLE status
  OUTPUT_VARIABLE step_output ERROR_VARIABLE step_output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "signing failed (${status}):\n${step_output}")
endif()
expect_output(signing "signed and verified: [0-9]+ tiles\nchanged: chunk 0 of 1 does not match its digest\n")
