#pragma once
// Where the tests find their data, their build folder and the programs built
// beside them. The absolute paths live in one file generated into the build
// folder (test_paths.cpp), so every test source compiles to the same object
// in any clone and the compiler cache can serve a fresh clone. Every test
// target gets this header ahead of its own (-include).

namespace qy::test_paths {

extern const char* const data_dir;           // tests/data of the source tree
extern const char* const build_dir;          // the build folder's root
extern const char* const fixture_client;     // X clients the capture tests list and grab
extern const char* const scroll_fixture;     // the scrolled test page
extern const char* const program;            // the quillotype executable
extern const char* const wayland_fixture;    // the Wayland pattern client

}  // namespace qy::test_paths

#define QY_TEST_DATA_DIR (::qy::test_paths::data_dir)
#define QY_BUILD_DIR (::qy::test_paths::build_dir)
#define QY_FIXTURE_CLIENT (::qy::test_paths::fixture_client)
#define QY_SCROLL_FIXTURE (::qy::test_paths::scroll_fixture)
#define QY_PROGRAM (::qy::test_paths::program)
#define QY_WAYLAND_FIXTURE_CLIENT (::qy::test_paths::wayland_fixture)
