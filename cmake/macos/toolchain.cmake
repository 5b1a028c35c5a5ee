# Cross build for macOS 12 and later with zig's clang, its macOS headers, libSystem stub and
# libc++ (linked in statically). scripts/build-macos writes the compiler wrappers and passes:
#   HALVORIX_MACOS_ARCH      x86_64 or arm64
#   HALVORIX_MACOS_WRAPPERS  folder holding the wrappers "cc" and "c++"
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 21.0)  # Darwin 21 is macOS 12
set(CMAKE_SYSTEM_PROCESSOR ${HALVORIX_MACOS_ARCH})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALVORIX_MACOS_ARCH HALVORIX_MACOS_WRAPPERS)

set(CMAKE_C_COMPILER ${HALVORIX_MACOS_WRAPPERS}/cc)
set(CMAKE_CXX_COMPILER ${HALVORIX_MACOS_WRAPPERS}/c++)
set(CMAKE_AR ${HALVORIX_MACOS_WRAPPERS}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${HALVORIX_MACOS_WRAPPERS}/ranlib CACHE FILEPATH "")
# The target triple carries the architecture and the deployment target; no SDK folder exists.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")

# Nothing of this Linux machine may be found for the target: its libraries, headers and CMake
# packages are for Linux. The few headers the build may use are copied in by deps.cmake.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_BINARY_DIR}/macos-root)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(HALVORIX_MACOS ON)
