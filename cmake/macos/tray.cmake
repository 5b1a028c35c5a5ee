# halvorix-tray for macOS: the shell on the AppKit backend (src/tray/appkit), linked through the
# stubs of libobjc, Foundation and AppKit, and the Info.plist of its bundle. scripts/build-macos
# joins both architectures into "Halvorix Agent.app".
file(GLOB tray_appkit_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/tray/appkit/*.cpp)
add_executable(halvorix-tray ${CMAKE_SOURCE_DIR}/src/tray/main.cpp ${tray_appkit_sources})
target_link_libraries(halvorix-tray PRIVATE halvorix_tray_shell halvorix_macos_appkit)
# As the agent: no symbol table in the shipped file, and a fresh ad-hoc signature for arm64.
add_custom_command(TARGET halvorix-tray POST_BUILD COMMAND llvm-strip-14 $<TARGET_FILE:halvorix-tray> VERBATIM)

# The bundle's Info.plist. Its versions must be plain numbers (at most three), as macOS reads them.
if(NOT HALVORIX_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "HALVORIX_VERSION '${HALVORIX_VERSION}' cannot be a bundle version (numbers only, as 0.6.0)")
endif()
set(HALVORIX_TRAY_EXECUTABLE halvorix-tray)
# The launch agent that starts the app has the label com.halvorix.agent.tray: the bundle is named alike.
set(HALVORIX_TRAY_BUNDLE_ID com.halvorix.agent.tray)
configure_file(${CMAKE_SOURCE_DIR}/cmake/macos/bundle/Info.plist.in ${CMAKE_BINARY_DIR}/bundle/Info.plist @ONLY)
