# Installing the library as applications use it: the shared library, the exported headers, a CMake
# package (find_package(kestomduserapiQJ CONFIG) gives kestomduserapiQJ::kestomduserapiQJ, its version
# kestomduserapiQJ_VERSION and the installed test front kestomduserapiQJ_TESTFRONT) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KESTO_PACKAGE kestomduserapiQJ)
set(KESTO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/${KESTO_PACKAGE})
set(KESTO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/${KESTO_PACKAGE})
set(KESTO_EXPORTED_HEADERS
  ${CMAKE_SOURCE_DIR}/include/KestoQrvcMdApi.h
  ${CMAKE_SOURCE_DIR}/include/KestoQrvcMdApiStruct.h
  ${CMAKE_SOURCE_DIR}/include/DeepSuperviseUserApi.h
  ${CMAKE_SOURCE_DIR}/include/LocalEncrypt.h
  ${CMAKE_SOURCE_DIR}/include/KestoLayoutCheck.h)

target_include_directories(kestomduserapiQJ INTERFACE $<INSTALL_INTERFACE:${KESTO_INSTALL_INCLUDEDIR}>)
# A library built with the sanitizers needs their run-time first in the program that loads it, so every
# program linked against it links them too.
if(KESTO_SANITIZE)
  set(KESTO_SANITIZER_LINK -fsanitize=address,undefined)
elseif(KESTO_TSAN)
  set(KESTO_SANITIZER_LINK -fsanitize=thread)
endif()
if(KESTO_SANITIZER_LINK)
  target_link_options(kestomduserapiQJ INTERFACE ${KESTO_SANITIZER_LINK})
  set(KESTO_PC_LIBS_EXTRA " ${KESTO_SANITIZER_LINK}")
endif()

install(TARGETS kestomduserapiQJ EXPORT ${KESTO_PACKAGE}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${KESTO_EXPORTED_HEADERS} DESTINATION ${KESTO_INSTALL_INCLUDEDIR})
install(EXPORT ${KESTO_PACKAGE}Targets NAMESPACE ${KESTO_PACKAGE}:: DESTINATION ${KESTO_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/${KESTO_PACKAGE}Config.cmake.in
                              ${CMAKE_BINARY_DIR}/${KESTO_PACKAGE}Config.cmake
                              INSTALL_DESTINATION ${KESTO_INSTALL_CMAKEDIR} PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/${KESTO_PACKAGE}ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/${KESTO_PACKAGE}Config.cmake ${CMAKE_BINARY_DIR}/${KESTO_PACKAGE}ConfigVersion.cmake
        DESTINATION ${KESTO_INSTALL_CMAKEDIR})

# Relative to the file's own place, as the prefix is chosen only at install time (cmake --install --prefix).
file(RELATIVE_PATH KESTO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KESTO_PC_TO_PREFIX "${KESTO_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/${KESTO_PACKAGE}.pc.in ${CMAKE_BINARY_DIR}/${KESTO_PACKAGE}.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${KESTO_PACKAGE}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
