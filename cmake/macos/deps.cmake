# The libraries of the macOS build, as the targets the modules link to.
#
# libcurl and libxml2 are the copies macOS ships. They are linked through text stubs that list
# only the functions the agent calls, each present in the oldest supported macOS: calling a
# newer one fails the link here instead of the program on a Mac. Their headers are Debian's
# (libxml2's with a version header of ours, configured as macOS configures it).
# fmt is used header-only and utf8proc is compiled from Debian's source package; nlohmann/json
# is header-only anyway.
set(macos_deps ${CMAKE_BINARY_DIR}/deps)
set(macos_include ${macos_deps}/include)
set(macos_stubs ${CMAKE_SOURCE_DIR}/cmake/macos/stubs)

file(GLOB curl_header_dirs /usr/include/curl /usr/include/*-linux-gnu/curl)
file(GLOB libxml_header_dirs /usr/include/libxml2/libxml)
foreach(dir IN ITEMS /usr/include/fmt /usr/include/nlohmann ${curl_header_dirs} ${libxml_header_dirs})
  if(NOT EXISTS ${dir})
    message(FATAL_ERROR "${dir} is missing: scripts/setup installs the Debian -dev packages that hold it")
  endif()
endforeach()
list(GET curl_header_dirs 0 curl_headers)
list(GET libxml_header_dirs 0 libxml_headers)
file(REMOVE_RECURSE ${macos_include})
file(COPY /usr/include/fmt /usr/include/nlohmann ${curl_headers} ${libxml_headers} DESTINATION ${macos_include})
file(COPY ${CMAKE_SOURCE_DIR}/cmake/macos/libxml/xmlversion.h DESTINATION ${macos_include}/libxml)

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${macos_include}
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${macos_include})
add_library(Threads::Threads INTERFACE IMPORTED)  # part of libSystem

add_library(PkgConfig::CURL INTERFACE IMPORTED)
set_target_properties(PkgConfig::CURL PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${macos_include}
                                                 INTERFACE_LINK_LIBRARIES ${macos_stubs}/libcurl.tbd)
add_library(PkgConfig::LIBXML2 INTERFACE IMPORTED)
set_target_properties(PkgConfig::LIBXML2 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${macos_include}
                                                    INTERFACE_LINK_LIBRARIES ${macos_stubs}/libxml2.tbd)

if(NOT EXISTS "${HALVORIX_UTF8PROC_SOURCE}/utf8proc.c")
  message(FATAL_ERROR "HALVORIX_UTF8PROC_SOURCE must name the unpacked utf8proc source (scripts/build-macos does)")
endif()
add_library(utf8proc_static STATIC ${HALVORIX_UTF8PROC_SOURCE}/utf8proc.c)
target_include_directories(utf8proc_static SYSTEM PUBLIC ${HALVORIX_UTF8PROC_SOURCE})
target_compile_definitions(utf8proc_static PUBLIC UTF8PROC_STATIC)
target_compile_options(utf8proc_static PRIVATE -w)
add_library(PkgConfig::UTF8PROC ALIAS utf8proc_static)

# The Objective-C runtime, Foundation and AppKit for the menu-bar app, through stubs that list
# only what its AppKit backend uses (cmake/macos/objc-availability.txt gives each one's first
# macOS). AppKit's classes are looked up by name, so AppKit is linked as needed even where no
# symbol of it is referred to.
add_library(halvorix_macos_appkit INTERFACE)
target_link_libraries(halvorix_macos_appkit INTERFACE ${macos_stubs}/libobjc.tbd)
target_link_options(halvorix_macos_appkit INTERFACE -F${macos_stubs}/Frameworks "SHELL:-framework Foundation"
                    "LINKER:-needed_framework,AppKit")
