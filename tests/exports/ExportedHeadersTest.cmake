# cmake -P: compiles each of HEADERS (in INCLUDE) on its own with COMPILER for each of STANDARDS (both lists
# comma-separated), warnings as errors, pedantic, and names every one that does not compile. With
# LAYOUT_CHECK, also checks that the layout check of the exported records lets a true condition pass and
# stops a false one at every standard.
cmake_minimum_required(VERSION 3.24)

if(LANGUAGE STREQUAL "C")
  set(suffix c)
else()
  set(suffix cpp)
endif()
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "," ";" STANDARDS "${STANDARDS}")
string(REPLACE "," ";" HEADERS "${HEADERS}")

# Sets ok (compiled or not) and log for source text compiled at standard with extra arguments.
function(try_compile_text name text standard)
  set(file ${WORK}/${name}.${suffix})
  file(WRITE ${file} "${text}")
  execute_process(COMMAND ${COMPILER} -std=${standard} -Wall -Wextra -Werror -pedantic -fsyntax-only
                          -I${INCLUDE} ${ARGN} ${file}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    set(ok TRUE PARENT_SCOPE)
  else()
    set(ok FALSE PARENT_SCOPE)
  endif()
  set(log "${output}" PARENT_SCOPE)
endfunction()

set(failures "")
set(details "")
foreach(standard IN LISTS STANDARDS)
  foreach(header IN LISTS HEADERS)
    string(MAKE_C_IDENTIFIER "${standard}-${header}" name)
    try_compile_text(${name} "#include \"${header}\"\n" ${standard})
    if(NOT ok)
      string(APPEND failures "  ${header} does not compile as ${standard}\n")
      string(APPEND details "${header} as ${standard}:\n${log}\n")
    endif()
  endforeach()
  if(LAYOUT_CHECK)
    set(text "#include \"KestoQrvcMdApiStruct.h\"\nKESTO_LAYOUT_CHECK(sizeof(CKestoQrvcRspInfoField) == SIZE, \"size\");\n")
    string(MAKE_C_IDENTIFIER "${standard}-layout-check" name)
    try_compile_text(${name} "${text}" ${standard} -DSIZE=88)
    if(NOT ok)
      string(APPEND failures "  a layout check that holds does not compile as ${standard}\n")
      string(APPEND details "the layout check as ${standard}:\n${log}\n")
    endif()
    try_compile_text(${name} "${text}" ${standard} -DSIZE=87)
    if(ok)
      string(APPEND failures "  a layout check that fails compiles as ${standard}\n")
    endif()
  endif()
endforeach()

if(failures)
  # The list first, one line each, then what the compiler said.
  message("${COMPILER}:\n${failures}\n${details}")
  message(FATAL_ERROR "${COMPILER}: exported headers fail")
endif()
list(LENGTH STANDARDS standards)
list(LENGTH HEADERS headers)
message(STATUS "${COMPILER}: ${headers} headers compile as each of ${standards} standards")
