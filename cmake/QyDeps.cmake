# Every outside library the build links, found once and exposed as targets,
# so the per-library CMake files only name what they use.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(QY_FMT REQUIRED IMPORTED_TARGET fmt)
pkg_check_modules(QY_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(QY_HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(QY_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(QY_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(QY_ICU REQUIRED IMPORTED_TARGET icu-uc)
# Pango and its fontconfig map: stamps set SVG text in fonts of their own.
pkg_check_modules(QY_RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 pangocairo pangofc)
pkg_check_modules(QY_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(QY_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(QY_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(QY_WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(QY_ZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(QY_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(QY_TBB REQUIRED IMPORTED_TARGET tbb)
pkg_check_modules(QY_UUID REQUIRED IMPORTED_TARGET uuid)
# Smart Redact's detectors need Unicode \d, \s and \b (RE2's are ASCII).
pkg_check_modules(QY_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# Text recognition: the models run on OpenCV's dnn, QR codes are read with
# ZXing, the models download over libcurl with OpenSSL's SHA-256.
pkg_check_modules(QY_ZXING REQUIRED IMPORTED_TARGET zxing)
pkg_check_modules(QY_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(QY_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
find_path(QY_OPENCV_DNN_INCLUDE opencv2/dnn.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(m core imgproc dnn)
  find_library(QY_OPENCV_${m}_LIB opencv_${m} REQUIRED)
  list(APPEND QY_OPENCV_DNN_LIBS ${QY_OPENCV_${m}_LIB})
endforeach()
# H.264 encoding and decoding of the video code (its fuzz target too).
pkg_check_modules(QY_OPENH264 REQUIRED IMPORTED_TARGET openh264)

find_library(QY_GIF_LIB gif REQUIRED)
find_path(QY_GIF_INCLUDE gif_lib.h REQUIRED)
add_library(qy_dep_gif INTERFACE)
target_link_libraries(qy_dep_gif INTERFACE ${QY_GIF_LIB})
target_include_directories(qy_dep_gif INTERFACE ${QY_GIF_INCLUDE})

# The capture library talks to the X server itself: core protocol, MIT-SHM
# for the fast region grab, RandR 1.5 for the monitor list; Xau to settle
# the authority file's name before threads connect.
pkg_check_modules(QY_CAPTURE_X11 REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-randr xau)

# Recording sound: PulseAudio (PipeWire's included) over its threaded main
# loop, ALSA without a server.
pkg_check_modules(QY_AUDIO REQUIRED IMPORTED_TARGET libpulse alsa)

# Wayland: the client library, and the xdg-output protocol generated from
# Debian's wayland-protocols with wayland-scanner at build time. Debian ships
# no XML for wlr-screencopy; its client side is written out by hand in
# src/capture/platform/wayland. The desktop portal is reached over libdbus.
pkg_check_modules(QY_WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(QY_DBUS REQUIRED IMPORTED_TARGET dbus-1)
pkg_get_variable(QY_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
pkg_get_variable(QY_WAYLAND_SCANNER_BIN wayland-scanner wayland_scanner)
if(NOT QY_WAYLAND_PROTOCOLS_DIR OR NOT QY_WAYLAND_SCANNER_BIN)
  message(FATAL_ERROR "wayland-protocols and wayland-scanner are needed (libwayland-bin)")
endif()

# qy_wayland_protocol(TARGET XML) generates the client header and the
# interface code of one protocol into the build folder and adds them to
# TARGET (the header as <basename>-client-protocol.h on its include path).
function(qy_wayland_protocol target xml)
  get_filename_component(base ${xml} NAME_WE)
  set(dir ${CMAKE_BINARY_DIR}/wayland-protocols)
  set(header ${dir}/${base}-client-protocol.h)
  set(code ${dir}/${base}-protocol.c)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${QY_WAYLAND_SCANNER_BIN} client-header ${xml} ${header}
    DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${QY_WAYLAND_SCANNER_BIN} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  target_sources(${target} PRIVATE ${header} ${code})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# The GUI stack is only needed by the app library; the fuzz build skips it.
if(NOT QY_FUZZ)
  pkg_check_modules(QY_GLFW REQUIRED IMPORTED_TARGET glfw3)
  pkg_check_modules(QY_XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-randr
                    xcb-xfixes xcb-xtest xcb-keysyms)
  find_package(OpenGL REQUIRED)

  # Debian ships ImGui as a static library without the backends; the two we
  # use are compiled from the copies in its documentation folder.
  set(QY_IMGUI_BACKENDS /usr/share/doc/libimgui-dev/examples/backends)
  find_library(QY_IMGUI_LIB imgui REQUIRED)
  find_path(QY_IMGUI_INCLUDE imgui.h PATH_SUFFIXES imgui REQUIRED)
  add_library(qy_dep_imgui STATIC
    ${QY_IMGUI_BACKENDS}/imgui_impl_glfw.cpp
    ${QY_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp)
  target_include_directories(qy_dep_imgui SYSTEM PUBLIC
    ${QY_IMGUI_INCLUDE} ${QY_IMGUI_INCLUDE}/backends)
  # Debian builds ImGui against its packaged stb (rect packer, TrueType).
  pkg_check_modules(QY_STB REQUIRED IMPORTED_TARGET stb)
  target_link_libraries(qy_dep_imgui PUBLIC ${QY_IMGUI_LIB})
  target_link_libraries(qy_dep_imgui PRIVATE PkgConfig::QY_STB PkgConfig::QY_GLFW
    OpenGL::GL PkgConfig::QY_FREETYPE ${CMAKE_DL_LIBS})
  # The 1.86 GL loader indexes past its function table by design; the
  # sanitizers watch our code, not this copy.
  target_compile_options(qy_dep_imgui PRIVATE -w -fno-sanitize=all)
endif()

# qy_add_library(NAME) builds every .cpp below the calling folder into NAME
# (an interface library while the folder has none), so adding a module never
# means editing a source list.
function(qy_add_library name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  if(srcs)
    if(QY_SHARED_LIBS)
      add_library(${name} SHARED ${srcs})
      # No NAME_EXPORTS define: the objects compile as in a static build and
      # share its compiler cache entries.
      set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
    else()
      add_library(${name} STATIC ${srcs})
    endif()
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  set(QY_SCOPE ${scope} PARENT_SCOPE)
endfunction()
