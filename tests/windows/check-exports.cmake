# Fails when the DLL does not export one of the four interfaces (its table of
# operations, default and copy constructors, copy assignment) or one of the
# static functions of CMp4File.
#   cmake -DOBJDUMP=... -DDLL=mp4kit.dll -P check-exports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

set(required
  _ZN8CMp4File14createInstanceEPPS_
  _ZN8CMp4File15destroyInstanceEPPS_
  _ZN8CMp4File13createIsmaIodEiiPcjS0_jPS0_Pj
  _ZN8CMp4File25createIsmaODUpdateCommandEiiiPcjS0_jPjS1_PS0_S1_
  _ZN8CMp4File21createIsmaBifsCommandEjjPPcPj
  _ZN8CMp4File13decodeIsmaIodEPKcjPjPP12MP4TrackTypePS2_PPPc)
foreach(class 8CMp4File 9CMp4Track 13CMp4HintTrack 16CMp4RtpHintTrack)
  list(APPEND required _ZTV${class} _ZN${class}C1Ev _ZN${class}C1ERKS_ _ZN${class}aSERKS_)
endforeach()

set(missing "")
foreach(symbol IN LISTS required)
  string(FIND "${table}" "] ${symbol}\n" at)
  if(at EQUAL -1)
    list(APPEND missing ${symbol})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "mp4kit.dll does not export: ${missing}")
endif()
list(LENGTH required count)
message(STATUS "mp4kit.dll exports all ${count} symbols of the binary interface")
