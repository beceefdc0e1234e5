# Installs the build tree into a scratch prefix and builds a small consumer against it,
# once through the CMake package and once through pkg-config.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(PREFIX ${WORK}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
endfunction()
run(${CMAKE_COMMAND} --install ${BINARY} --prefix ${PREFIX})
foreach(f include/qelbase.h lib/pkgconfig/qelbase.pc lib/cmake/qel/qelConfig.cmake bin/qel)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "missing from the installed tree: ${f}")
  endif()
endforeach()
# CMake package
run(${CMAKE_COMMAND} -S ${SOURCE}/tests/install/consumer -B ${WORK}/cmake-build -DCMAKE_PREFIX_PATH=${PREFIX})
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/lib ${WORK}/cmake-build/consumer)
# pkg-config
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs qelbase OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know qelbase")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(c++ -std=c++20 ${SOURCE}/tests/install/consumer/consumer.cpp -o ${WORK}/pc-consumer ${flags})
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/lib ${WORK}/pc-consumer)
# Relocatable and self-contained: a C program linked with the acquisition library alone runs
# without LD_LIBRARY_PATH (the library finds the base library beside itself), and so do the
# installed tools.
set(_sanitize "")
if(SANITIZE)
  set(_sanitize -fsanitize=address,undefined)  # a sanitized library needs its runtime first
endif()
run(cc -std=c11 -Wall -Werror ${_sanitize} ${SOURCE}/tests/install/consumer/consumer.c -o ${WORK}/c-consumer
    -I${PREFIX}/include -L${PREFIX}/lib -Wl,--enable-new-dtags -Wl,-rpath,${PREFIX}/lib -lqelacq)
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK}/c-consumer)
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${PREFIX}/bin/qel --version)
