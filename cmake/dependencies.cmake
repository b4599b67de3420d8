# Third-party libraries: Debian's packages natively, header-only or the system's DLLs on Windows.
if(WIN32)
  # Boost.JSON is compiled header-only (boost/json/src.hpp). The MinGW sysroot does not search
  # /usr/include, so a private include folder holds a link to Debian's Boost headers alone.
  set(PATCHER_BOOST_INCLUDE "${CMAKE_BINARY_DIR}/boost-include")
  if(NOT EXISTS "${PATCHER_BOOST_INCLUDE}/boost")
    file(MAKE_DIRECTORY "${PATCHER_BOOST_INCLUDE}")
    file(CREATE_LINK /usr/include/boost "${PATCHER_BOOST_INCLUDE}/boost" SYMBOLIC)
  endif()
  add_library(boost_json_headers INTERFACE)
  target_include_directories(boost_json_headers SYSTEM INTERFACE "${PATCHER_BOOST_INCLUDE}")
  target_compile_definitions(boost_json_headers INTERFACE BOOST_JSON_NO_LIB BOOST_CONTAINER_NO_LIB)
else()
  find_package(Boost 1.81 REQUIRED COMPONENTS json)
  find_package(OpenSSL 3 REQUIRED)
endif()
