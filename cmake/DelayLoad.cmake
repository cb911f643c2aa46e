# Windows: import libraries that map their DLL at its first call instead of at
# start. The tray's system DLLs (Direct3D among them, which pulls in wined3d
# under wine) then cost `velkora.exe --mcp` nothing.
#   velkora_delay_load(TARGET lib...)
# Each lib is a system import library by its -l name (d3d11, uxtheme, …). Its
# delay-load twin is made at configure time from the functions the import
# library lists, and found first because its folder is searched before
# mingw-w64's. The loader's helper (__delayLoadHelper2) is mingw-w64's own.
function(velkora_delay_load target)
  set(_dir ${CMAKE_BINARY_DIR}/delayload)
  file(MAKE_DIRECTORY ${_dir})
  foreach(_lib IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${_lib}.a
      OUTPUT_VARIABLE _import OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_import}" OR NOT EXISTS "${_import}")
      message(FATAL_ERROR "no import library lib${_lib}.a to delay-load")
    endif()
    set(_out ${_dir}/lib${_lib}.a)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_out})
    if(EXISTS ${_out} AND NOT ${_import} IS_NEWER_THAN ${_out} AND NOT ${CMAKE_CURRENT_FUNCTION_LIST_FILE} IS_NEWER_THAN ${_out})
      continue()
    endif()
    # A function's thunk is a text symbol, in a member named after its DLL
    # (one import library may serve several DLLs); data exports have none and
    # could not be delay-loaded anyway.
    execute_process(COMMAND ${CMAKE_NM} -A ${_import} OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${CMAKE_NM} ${_import} failed")
    endif()
    string(REGEX MATCHALL ":lib[A-Za-z0-9_.-]+s[0-9]+\\.o:[0-9a-f]+ T [A-Za-z][A-Za-z0-9_]*" _thunks "${_symbols}")
    set(_dlls "")
    foreach(_thunk IN LISTS _thunks)
      string(REGEX REPLACE "^:lib([A-Za-z0-9_.-]+)s[0-9]+\\.o:[0-9a-f]+ T (.*)$" "\\1;\\2" _pair "${_thunk}")
      list(GET _pair 0 _dll)
      list(GET _pair 1 _function)
      string(MAKE_C_IDENTIFIER "${_dll}" _key)
      list(APPEND _dlls ${_dll})
      list(APPEND _exports_${_key} ${_function})
    endforeach()
    list(REMOVE_DUPLICATES _dlls)
    if(NOT _dlls)
      message(FATAL_ERROR "${_import} lists no functions")
    endif()
    set(_mri "CREATE ${_out}\n")
    foreach(_dll IN LISTS _dlls)
      string(MAKE_C_IDENTIFIER "${_dll}" _key)
      list(REMOVE_DUPLICATES _exports_${_key})
      list(JOIN _exports_${_key} "\n" _exports)
      file(WRITE ${_dir}/${_dll}.def "LIBRARY ${_dll}.dll\nEXPORTS\n${_exports}\n")
      execute_process(COMMAND ${CMAKE_DLLTOOL} --output-delaylib ${_dir}/${_dll}.delay.a --def ${_dir}/${_dll}.def
        --dllname ${_dll}.dll --temp-prefix lib${_dll} WORKING_DIRECTORY ${_dir} RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make a delay-load library for ${_dll}.dll")
      endif()
      string(APPEND _mri "ADDLIB ${_dir}/${_dll}.delay.a\n")
      unset(_exports_${_key})
    endforeach()
    # One archive under the import library's name, whatever DLLs it serves.
    file(WRITE ${_dir}/${_lib}.mri "${_mri}SAVE\nEND\n")
    file(REMOVE ${_out})
    execute_process(COMMAND ${CMAKE_AR} -M INPUT_FILE ${_dir}/${_lib}.mri RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0 OR NOT EXISTS ${_out})
      message(FATAL_ERROR "${CMAKE_AR} could not gather the delay-load library lib${_lib}.a")
    endif()
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE ${_dir})
endfunction()
