# cmake -P: installs BUILD_DIR into SCRATCH/prefix, checks the pkg-config file, builds EXAMPLE_DIR out of
# tree against the installed package alone and runs it against the installed test front, which it finds
# by itself.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${SCRATCH}/prefix)
file(REMOVE_RECURSE ${SCRATCH})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(testfront ${prefix}/bin/testfront)
if(NOT EXISTS ${testfront})
  message(FATAL_ERROR "the test front is not installed in bin/")
endif()

foreach(header KestoQrvcMdApi.h KestoQrvcMdApiStruct.h DeepSuperviseUserApi.h LocalEncrypt.h KestoLayoutCheck.h)
  if(NOT EXISTS ${prefix}/include/kestomduserapiQJ/${header})
    message(FATAL_ERROR "${header} is not installed")
  endif()
endforeach()

# pkg-config finds the headers and the library under the prefix, wherever that is.
set(ENV{PKG_CONFIG_PATH} "")
file(GLOB pc_file ${prefix}/lib*/pkgconfig/kestomduserapiQJ.pc ${prefix}/lib*/*/pkgconfig/kestomduserapiQJ.pc)
if(NOT pc_file)
  message(FATAL_ERROR "kestomduserapiQJ.pc is not installed")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
run("pkg-config" ${PKG_CONFIG} --cflags --libs kestomduserapiQJ)
# The directory pkg-config gives after flag holds file.
function(expect_directory flags flag file)
  if(NOT flags MATCHES "${flag}([^ \n]+)")
    message(FATAL_ERROR "pkg-config gives no ${flag} directory: ${flags}")
  endif()
  if(NOT EXISTS ${CMAKE_MATCH_1}/${file})
    message(FATAL_ERROR "pkg-config's ${flag} directory ${CMAKE_MATCH_1} lacks ${file}")
  endif()
endfunction()
expect_directory("${run_output}" -I KestoQrvcMdApi.h)
expect_directory("${run_output}" -L libkestomduserapiQJ.so)

# A program built from the pkg-config flags alone, with the library's directory recorded as its run path,
# runs without LD_LIBRARY_PATH although the prefix is no system one.
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run("pkg-config libdir" ${PKG_CONFIG} --variable=libdir kestomduserapiQJ)
string(STRIP "${run_output}" pc_libdir)
file(WRITE ${SCRATCH}/pcapp.cpp
     "#include \"KestoQrvcMdApi.h\"\n"
     "int main() {\n"
     "    char flowPath[] = \"${SCRATCH}/pcapp-flow/\";\n"
     "    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(flowPath, false, false);\n"
     "    const int joined = api->Join();\n"
     "    api->Release();\n"
     "    return joined == 1 ? 0 : 1;\n"
     "}\n")
run("building with pkg-config" ${CXX_COMPILER} -std=c++17 ${SCRATCH}/pcapp.cpp ${pc_flags} -Wl,-rpath,${pc_libdir}
    -o ${SCRATCH}/pcapp)
set(ENV{LD_LIBRARY_PATH} "")
run("running the pkg-config build" ${SCRATCH}/pcapp)

# Only the scratch prefix is searched for packages.
set(configure ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${SCRATCH}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
if(CXX_LAUNCHER)
  list(APPEND configure -DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER})
endif()
run("configuring the example" ${configure})
run("building the example" ${CMAKE_COMMAND} --build ${SCRATCH}/build)
# Without MDEXAMPLE_TESTFRONT it starts the test front installed with the package, and leaves nothing in
# its temporary folder.
file(MAKE_DIRECTORY ${SCRATCH}/tmp)
run("running the example" ${CMAKE_COMMAND} -E env --unset=MDEXAMPLE_TESTFRONT TMPDIR=${SCRATCH}/tmp
    ${SCRATCH}/build/mdexample)
if(NOT run_output MATCHES "received [0-9]+ depth records")
  message(FATAL_ERROR "the example received no depth records:\n${run_output}")
endif()
file(GLOB left ${SCRATCH}/tmp/*)
if(left)
  message(FATAL_ERROR "the example left in the temporary folder: ${left}")
endif()
message(STATUS "${run_output}")
file(REMOVE_RECURSE ${SCRATCH})
