# cmake -P: the market-data interface sits on top of the user API: no source file outside SOURCE/mdapi
# includes a header of that module or an exported market-data header, or names an exported record. Names
# every file and line that does.
cmake_minimum_required(VERSION 3.24)

file(GLOB_RECURSE files LIST_DIRECTORIES false "${SOURCE}/*.h" "${SOURCE}/*.cpp" "${SOURCE}/*.def")
set(found "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH name "${SOURCE}" "${file}")
  if(name MATCHES "^mdapi/")
    continue()
  endif()
  file(STRINGS "${file}" lines REGEX "#[ \t]*include[ \t]*[\"<](mdapi/|KestoQrvcMdApi)|CKestoQrvc")
  foreach(line IN LISTS lines)
    string(APPEND found "${name}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the layers beneath the market-data interface refer to it:\n${found}")
endif()
