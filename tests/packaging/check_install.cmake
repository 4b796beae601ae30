# Installs the build into a scratch prefix, then builds and runs a C program against it twice:
# once with pkg-config and once through find_package(qv2) in a small CMake project.
# Arguments: -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR=
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/qv2/api.h include/qv2/extensions.h lib/pkgconfig/qv2.pc lib/cmake/qv2/qv2Config.cmake bin/qv2
             share/man/man1/qv2.1)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed tool runs from its prefix without LD_LIBRARY_PATH: it links the library
# statically, or finds the shared one through its RUNPATH ($ORIGIN/../lib).
unset(ENV{LD_LIBRARY_PATH})
run(${prefix}/bin/qv2 --version)
if(NOT last_output MATCHES "^qv2 [0-9]+\\.[0-9]+\\.[0-9]+ \\(libqv2 ")
  message(FATAL_ERROR "unexpected output of the installed qv2 --version:\n${last_output}")
endif()
find_program(READELF readelf)
if(READELF)
  run(${READELF} -d ${prefix}/bin/qv2)
  if(last_output MATCHES "NEEDED[^\n]*libqv2" AND NOT last_output MATCHES "RUNPATH[^\n]*\\$ORIGIN/\\.\\./lib")
    message(FATAL_ERROR "the installed qv2 needs libqv2 but has no RUNPATH $ORIGIN/../lib:\n${last_output}")
  endif()
endif()

# pkg-config
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs qv2)
separate_arguments(flags UNIX_COMMAND "${last_output}")
run(cc -std=c99 -o ${WORK_DIR}/example ${SOURCE_DIR}/examples/translate_pixels.c ${flags})
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
run(${WORK_DIR}/example)
if(NOT last_output MATCHES "255 255 255 ->")
  message(FATAL_ERROR "unexpected output of the pkg-config example:\n${last_output}")
endif()

# find_package
file(WRITE ${WORK_DIR}/project/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(uses_qv2 C)
find_package(qv2 REQUIRED)
add_executable(example ${SOURCE_DIR}/examples/translate_pixels.c)
target_link_libraries(example PRIVATE qv2::qv2)
")
run(${CMAKE_COMMAND} -S ${WORK_DIR}/project -B ${WORK_DIR}/project/build -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/project/build)
run(${WORK_DIR}/project/build/example)
if(NOT last_output MATCHES "255 255 255 ->")
  message(FATAL_ERROR "unexpected output of the find_package example:\n${last_output}")
endif()
