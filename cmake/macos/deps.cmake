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
# The agent asks utf8proc for two things only, a code point's category and its lower case, but
# utf8proc's tables answer every question and take about 330 KB. Those two come from compact
# tables instead (cmake/macos/unicode: about 42 KB), generated here by a program that links the
# same utf8proc source for this machine and refuses to write them unless they give utf8proc's
# answers for every code point. utf8proc's own two functions are renamed, not removed: every other
# function keeps utf8proc's full tables.
find_program(HOST_CC NAMES cc gcc REQUIRED)
set(unicode_dir ${CMAKE_BINARY_DIR}/unicode)
set(unicode_generator ${unicode_dir}/generate_tables)
set(unicode_tables ${unicode_dir}/unicode_tables.inc)
file(MAKE_DIRECTORY ${unicode_dir})
execute_process(COMMAND ${HOST_CC} -O2 -DUTF8PROC_STATIC -I${HALVORIX_UTF8PROC_SOURCE} -o ${unicode_generator}
                        ${CMAKE_SOURCE_DIR}/cmake/macos/unicode/generate_tables.c ${HALVORIX_UTF8PROC_SOURCE}/utf8proc.c
                RESULT_VARIABLE unicode_failed)
if(NOT unicode_failed)
  execute_process(COMMAND ${unicode_generator} ${unicode_tables} RESULT_VARIABLE unicode_failed)
endif()
if(unicode_failed)
  message(FATAL_ERROR "The compact Unicode tables could not be made (see above)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/macos/unicode/generate_tables.c)

add_library(utf8proc_static STATIC ${HALVORIX_UTF8PROC_SOURCE}/utf8proc.c
            ${CMAKE_SOURCE_DIR}/cmake/macos/unicode/unicode_subset.c)
target_include_directories(utf8proc_static SYSTEM PUBLIC ${HALVORIX_UTF8PROC_SOURCE})
target_include_directories(utf8proc_static PRIVATE ${unicode_dir})
target_compile_definitions(utf8proc_static PUBLIC UTF8PROC_STATIC)
set_source_files_properties(${HALVORIX_UTF8PROC_SOURCE}/utf8proc.c PROPERTIES
                            COMPILE_DEFINITIONS "utf8proc_category=utf8proc_category_full;utf8proc_tolower=utf8proc_tolower_full")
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
