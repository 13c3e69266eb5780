# Checks what the MSVC-ABI module DLL shows the loader, with llvm-readobj:
#   - imports: Windows system DLLs and the MSVC run-time (vcruntime140 and the
#     UCRT) only; from vcruntime140 only what Microsoft's vcruntime140.dll
#     exports; no msvcp140, no ntdll, no GCC run-time;
#   - exports: the one entry point, ordinal 1, in a table whose ordinal base
#     is 1 (lld-link before 16 wrote base 0 with an empty slot);
#   - load configuration: a SafeSEH table with entries and a stack cookie.
#
#   cmake -DREADOBJ=<llvm-readobj> -DOBJDUMP=<llvm-objdump> -DMODULE=<dll> -P check_msvc_image.cmake

cmake_minimum_required(VERSION 3.20)

set(system_dlls kernel32.dll advapi32.dll user32.dll ws2_32.dll bcrypt.dll crypt32.dll iphlpapi.dll)
set(runtime_dlls vcruntime140.dll ucrtbase.dll)
# Microsoft's vcruntime140.dll (x86) exports these; Wine's has a few more.
set(vcruntime_exports
  _CxxThrowException __AdjustPointer __BuildCatchObject __BuildCatchObjectHelper __CxxDetectRethrow
  __CxxExceptionFilter __CxxFrameHandler __CxxFrameHandler2 __CxxFrameHandler3 __CxxLongjmpUnwind
  __CxxQueryExceptionSize __CxxRegisterExceptionObject __CxxUnregisterExceptionObject
  __DestructExceptionObject __FrameUnwindFilter __GetPlatformExceptionInfo __RTCastToVoid
  __RTDynamicCast __RTtypeid __TypeMatch __current_exception __current_exception_context
  __intrinsic_setjmp __processing_throw __report_gsfailure __std_exception_copy
  __std_exception_destroy __std_terminate __std_type_info_compare __std_type_info_destroy_list
  __std_type_info_hash __std_type_info_name __telemetry_main_invoke_trigger
  __telemetry_main_return_trigger __unDName __unDNameEx __uncaught_exception __uncaught_exceptions
  __vcrt_GetModuleFileNameW __vcrt_GetModuleHandleW __vcrt_InitializeCriticalSectionEx
  __vcrt_LoadLibraryExW _EH_prolog _except_handler2 _except_handler3 _except_handler4_common
  _get_purecall_handler _get_unexpected _global_unwind2 _is_exception_typeof _local_unwind2
  _local_unwind4 _longjmpex _purecall _seh_longjmp_unwind _seh_longjmp_unwind4
  _set_purecall_handler _set_se_translator _setjmp3 longjmp memchr memcmp memcpy memmove memset
  set_unexpected strchr strrchr strstr unexpected wcschr wcsrchr wcsstr)

function(readobj option out)
  execute_process(COMMAND ${READOBJ} ${option} ${MODULE} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READOBJ} ${option} ${MODULE} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(faults)

# Imports: "Import {" blocks, each with a Name and its Symbols.
readobj(--coff-imports imports)
string(REGEX MATCHALL "Import {[^}]*}" blocks "${imports}")
if(NOT blocks)
  list(APPEND faults "no imports found")
endif()
foreach(block ${blocks})
  string(REGEX MATCH "Name: ([^\n]+)" _ "${block}")
  string(TOLOWER "${CMAKE_MATCH_1}" dll)
  if(NOT dll IN_LIST system_dlls AND NOT dll IN_LIST runtime_dlls)
    list(APPEND faults "imports from ${dll}")
  endif()
  if(dll STREQUAL "vcruntime140.dll")
    string(REGEX MATCHALL "Symbol: [^ \n]+" symbols "${block}")
    foreach(symbol ${symbols})
      string(REPLACE "Symbol: " "" symbol "${symbol}")
      if(NOT symbol IN_LIST vcruntime_exports)
        list(APPEND faults "imports ${symbol} from vcruntime140.dll, which Microsoft's does not export")
      endif()
    endforeach()
  endif()
endforeach()

readobj(--coff-exports exports)
string(REGEX MATCHALL "Export {[^}]*}" entries "${exports}")
list(LENGTH entries count)
if(NOT count EQUAL 1)
  list(APPEND faults "${count} exports instead of one")
elseif(NOT entries MATCHES "Ordinal: 1\n" OR NOT entries MATCHES "Name: ZRV_create_interface_factory\n")
  list(APPEND faults "the export is not ZRV_create_interface_factory at ordinal 1: ${entries}")
endif()

# llvm-readobj does not show the ordinal base; llvm-objdump's table does.
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed")
endif()
if(NOT headers MATCHES "Ordinal base: 1\n Ordinal +RVA +Name\n +1 +0x[0-9a-f]+ +ZRV_create_interface_factory\n")
  list(APPEND faults "the export table is not base 1 with the one entry")
endif()

readobj(--coff-load-config config)
if(NOT config MATCHES "SEHandlerCount: ([0-9]+)" OR CMAKE_MATCH_1 EQUAL 0)
  list(APPEND faults "no SafeSEH table")
endif()
if(NOT config MATCHES "SecurityCookie: 0x([0-9A-F]+)" OR CMAKE_MATCH_1 STREQUAL "0")
  list(APPEND faults "no stack cookie in the load configuration")
endif()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${MODULE}:\n  ${text}")
endif()
message(STATUS "${MODULE}: imports, export, SafeSEH table and stack cookie as required")
