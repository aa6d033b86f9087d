# Installs the built library into a scratch prefix, then configures and builds
# a small client against it, once through find_package and once through
# pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
# A library built with sanitizers needs a client built with them too.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/client
  -B ${WORK_DIR}/client -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
  "-DCMAKE_CXX_FLAGS=${CLIENT_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CLIENT_FLAGS}"
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the client failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/client RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the client failed: ${rc}")
endif()
execute_process(COMMAND ${WORK_DIR}/client/client ${SOURCE_DIR}/samples/sample.mp4
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc)
  message(FATAL_ERROR "the client failed: ${rc} ${out}")
endif()
if(NOT out MATCHES "tracks: 2")
  message(FATAL_ERROR "unexpected client output: ${out}")
endif()
# pkg-config: the file names the prefix the library was installed into (not
# the one configured), and a client built with its flags alone runs.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${WORK_DIR}/prefix/lib/pkgconfig:${WORK_DIR}/prefix/lib64/pkgconfig)
  foreach(variable includedir libdir)
    execute_process(COMMAND ${PKG_CONFIG} --variable=${variable} mp4kit RESULT_VARIABLE rc
      OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(dir "${dir}" REALPATH)
    get_filename_component(prefix "${WORK_DIR}/prefix" REALPATH)
    if(rc OR NOT dir MATCHES "^${prefix}/")
      message(FATAL_ERROR "pkg-config's ${variable} is not in the install prefix: ${dir}")
    endif()
    set(pc_${variable} ${dir})
  endforeach()
  if(NOT EXISTS ${pc_includedir}/mp4kit/mp4kit.h)
    message(FATAL_ERROR "no mp4kit/mp4kit.h in pkg-config's includedir ${pc_includedir}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs mp4kit RESULT_VARIABLE rc
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc OR NOT flags MATCHES "-lmp4kit")
    message(FATAL_ERROR "pkg-config does not know mp4kit: ${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(client_flags UNIX_COMMAND "${CLIENT_FLAGS}")
  execute_process(COMMAND ${CXX} -std=c++17 ${client_flags}
    ${SOURCE_DIR}/tests/install/client/client.cpp ${flags} -Wl,-rpath,${pc_libdir}
    -o ${WORK_DIR}/pc-client RESULT_VARIABLE rc ERROR_VARIABLE errors)
  if(rc)
    message(FATAL_ERROR "building the client with pkg-config's flags failed: ${errors}")
  endif()
  execute_process(COMMAND ${WORK_DIR}/pc-client ${SOURCE_DIR}/samples/sample.mp4
    RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(rc OR NOT out MATCHES "tracks: 2")
    message(FATAL_ERROR "the client built with pkg-config's flags failed: ${rc} ${out}")
  endif()
endif()
