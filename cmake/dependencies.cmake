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
  # xxHash is header-only (XXH_INLINE_ALL) on both platforms; the same kind of private folder
  # holds Debian's xxhash.h alone.
  set(PATCHER_XXHASH_INCLUDE "${CMAKE_BINARY_DIR}/xxhash-include")
  if(NOT EXISTS "${PATCHER_XXHASH_INCLUDE}/xxhash.h")
    file(MAKE_DIRECTORY "${PATCHER_XXHASH_INCLUDE}")
    file(CREATE_LINK /usr/include/xxhash.h "${PATCHER_XXHASH_INCLUDE}/xxhash.h" SYMBOLIC)
  endif()
  add_library(xxhash_headers INTERFACE)
  target_include_directories(xxhash_headers SYSTEM INTERFACE "${PATCHER_XXHASH_INCLUDE}")
else()
  find_package(Boost 1.81 REQUIRED COMPONENTS json)
  find_package(OpenSSL 3 REQUIRED)
  find_path(PATCHER_XXHASH_INCLUDE xxhash.h REQUIRED)
  add_library(xxhash_headers INTERFACE)
  target_include_directories(xxhash_headers SYSTEM INTERFACE "${PATCHER_XXHASH_INCLUDE}")
endif()
