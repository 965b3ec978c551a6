# The browser edition: the core compiled to WebAssembly with the page's
# console and screen, then inlined with the terminal component, the page's
# script and its style into one HTML file that needs nothing else.
# Configured by tools/web.sh with emcmake into build-web/.

# The same numeric guarantees as the native build (see CMakeLists.txt).
add_compile_options(-Wall -Wextra -Werror -ffp-contract=off -fno-fast-math)
# WebAssembly 2.0's saturating float-to-integer conversions, sign
# extension and bulk memory, which every current browser has: a conversion
# is then one instruction instead of a guarded sequence, on every dot of a
# run. The results are the same, as no conversion here is ever out of
# range (the asan build's float-cast-overflow check stops at one).
set(echolab_wasm_features -mnontrapping-fptoint -msign-ext -mbulk-memory)
add_compile_options(${echolab_wasm_features})
add_link_options(${echolab_wasm_features})
# Fills in what this build's older C++ library lacks (see the header).
add_compile_options(-include ${PROJECT_SOURCE_DIR}/src/platform/web_compat.h)

set(ECHOLAB_NODE_MODULES "${PROJECT_SOURCE_DIR}/node_modules" CACHE PATH
    "node_modules with @xterm/xterm (npm ci --ignore-scripts)")

# The classic program on the page needs a terminal component: npm's
# @xterm/xterm, or Debian's node-xterm (an older one, shipped as modules
# alone), bundled into one browser script with Debian's esbuild. The Debian
# package, which has no npm, takes Debian's.
set(ECHOLAB_XTERM npm CACHE STRING "The classic page's terminal component: npm or debian")
set_property(CACHE ECHOLAB_XTERM PROPERTY STRINGS npm debian)
set(ECHOLAB_DEBIAN_XTERM /usr/share/nodejs/xterm CACHE PATH "Debian's node-xterm")
option(ECHOLAB_WEB_CLASSIC "Build echolab.html, the classic program with the explorer" ON)

# Debian's terminal component as one script that defines Terminal, as
# npm's xterm.js does.
function(echolab_debian_xterm out)
  find_program(ESBUILD esbuild REQUIRED)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${ESBUILD} ${ECHOLAB_DEBIAN_XTERM}/lib/xterm.js --bundle --format=iife --global-name=Terminal
            --minify --log-level=warning --outfile=${out}
    DEPENDS ${ECHOLAB_DEBIAN_XTERM}/lib/xterm.js
    COMMENT "Bundling Debian's terminal component" VERBATIM)
endfunction()

if(ECHOLAB_WEB_CLASSIC)
# The core as the native build has it (cmake/sources.cmake), and the page's
# backends.
add_executable(echolab-web
  ${echolab_core_sources}
  src/platform/web.cpp
  src/app/web_main.cpp
)
target_include_directories(echolab-web PRIVATE src)
# WebAssembly's long double is binary128, not the 64-bit-mantissa format
# the charts depend on: the software extended format gives its results.
target_compile_definitions(echolab-web PRIVATE ECHOLAB_VERSION="${PROJECT_VERSION}" ECHOLAB_SOFT_EXTENDED=1)
target_link_options(echolab-web PRIVATE
  # Line reads and key waits suspend the program and give the page's event
  # loop back; the state of the suspended calls needs more than the default.
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  # A time step of the sweep only moves rays and draws or records what they
  # do, and never waits, so it goes without the instrumentation that would
  # slow every ray-step. The loop over the steps (run) keeps it: it waits
  # for the page's frames at the ends of the steps.
  "-sASYNCIFY_REMOVE=['*FastSweep::*']"
  # A factory, so that starting again is a fresh instance with fresh tables.
  -sMODULARIZE -sEXPORT_NAME=createEcholab -sENVIRONMENT=web
  # No file system; the WebAssembly is inlined into the page, which hands
  # its bytes to the factory, so nothing is ever fetched (web_inline.js).
  -sFILESYSTEM=0
  # A 1 MB pasted line is copied a few times on its way in.
  -sALLOW_MEMORY_GROWTH
  # The tables of a cycle live on run_cycles' stack.
  -sTOTAL_STACK=1048576)
set_target_properties(echolab-web PROPERTIES OUTPUT_NAME echolab-wasm SUFFIX .js)
# A name in ASYNCIFY_REMOVE above that no longer matches a function fails
# the link, naming it (Binaryen itself only warns).
set_target_properties(echolab-web PROPERTIES
  CXX_LINKER_LAUNCHER "sh;${PROJECT_SOURCE_DIR}/cmake/asyncify_link.sh"
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/asyncify_link.sh)

endif()

# The explorer's model for its web worker: the core with the explorer's
# questions and lab tasks, no backend of the page, and no Asyncify, as
# nothing in it waits. One call plays a stack (explore_main.cpp).
add_executable(echolab-explore
  ${echolab_core_sources}
  src/app/explore.cpp
  src/app/lab_task.cpp
  src/app/explore_main.cpp
)
target_include_directories(echolab-explore PRIVATE src)
target_compile_definitions(echolab-explore PRIVATE ECHOLAB_VERSION="${PROJECT_VERSION}" ECHOLAB_SOFT_EXTENDED=1)
target_link_options(echolab-explore PRIVATE
  --no-entry
  "-sEXPORTED_FUNCTIONS=['_echolab_explore','_echolab_explore_free','_echolab_explore_json','_echolab_explore_json_size','_echolab_explore_picture','_echolab_explore_first_steps','_echolab_explore_track_at','_echolab_task_answers','_echolab_explore_readings','_echolab_explore_scale','_echolab_explore_charted','_malloc','_free']"
  --js-library ${PROJECT_SOURCE_DIR}/src/platform/explore_library.js
  -sMODULARIZE -sEXPORT_NAME=createExplorer -sENVIRONMENT=worker
  -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH -sTOTAL_STACK=1048576)
set_target_properties(echolab-explore PROPERTIES OUTPUT_NAME echolab-explore SUFFIX .js
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/explore_library.js)

# The explorer's parts, the same in both pages: its script elements are one
# piece of either template (explorer_scripts.html), after the palette's
# script, which the classic page's script uses too.
set(explorer_parts
  ${PROJECT_SOURCE_DIR}/src/platform/explorer_scripts.html
  ${PROJECT_SOURCE_DIR}/src/platform/palette.js
  ${PROJECT_SOURCE_DIR}/src/platform/explorer.css
  ${PROJECT_SOURCE_DIR}/src/platform/explorer.js
  ${PROJECT_SOURCE_DIR}/src/platform/explore_worker.js)
set(explorer_marks
  @EXPLORER_SCRIPTS@=html:${PROJECT_SOURCE_DIR}/src/platform/explorer_scripts.html
  @PALETTE_JS@=script:${PROJECT_SOURCE_DIR}/src/platform/palette.js
  @EXPLORER_CSS@=style:${PROJECT_SOURCE_DIR}/src/platform/explorer.css
  @EXPLORER_JS@=script:${PROJECT_SOURCE_DIR}/src/platform/explorer.js
  @EXPLORE_WORKER_JS@=script:${PROJECT_SOURCE_DIR}/src/platform/explore_worker.js
  @EXPLORE_WASM_JS@=script:$<TARGET_FILE:echolab-explore>
  @EXPLORE_WASM_BASE64@=base64:${PROJECT_BINARY_DIR}/echolab-explore.wasm)

# The explorer's page alone, the one the package installs.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/echolab-explorer.html
  COMMAND node ${PROJECT_SOURCE_DIR}/tools/web_inline.js --parts
          ${PROJECT_BINARY_DIR}/echolab-explorer.html ${PROJECT_SOURCE_DIR}/src/platform/explorer_page.html
          ${explorer_marks}
  DEPENDS echolab-explore ${explorer_parts} ${PROJECT_SOURCE_DIR}/src/platform/explorer_page.html
          ${PROJECT_SOURCE_DIR}/tools/web_inline.js
  COMMENT "Inlining the explorer into echolab-explorer.html")
add_custom_target(echolab-explorer-page ALL DEPENDS ${PROJECT_BINARY_DIR}/echolab-explorer.html)

include(CTest)
if(ECHOLAB_WEB_CLASSIC)
# The classic page OUT, with the terminal component XTERM_JS and its style
# sheet XTERM_CSS.
function(echolab_classic_page out xterm_js xterm_css)
  set(page_parts
    ${PROJECT_SOURCE_DIR}/src/platform/web_page.html
    ${PROJECT_SOURCE_DIR}/src/platform/web_page.css
    ${PROJECT_SOURCE_DIR}/src/platform/web_page.js
    ${xterm_js} ${xterm_css})
  add_custom_command(
    OUTPUT ${out}
    COMMAND node ${PROJECT_SOURCE_DIR}/tools/web_inline.js
            ${out} $<TARGET_FILE:echolab-web>
            ${PROJECT_BINARY_DIR}/echolab-wasm.wasm ${page_parts}
            ${explorer_marks}
    DEPENDS echolab-web echolab-explore ${page_parts} ${explorer_parts} ${PROJECT_SOURCE_DIR}/tools/web_inline.js
    COMMENT "Inlining the page into ${out}")
endfunction()

set(debian_xterm_js ${PROJECT_BINARY_DIR}/debian-xterm.js)
set(debian_xterm_css ${ECHOLAB_DEBIAN_XTERM}/lib/xterm.css)
if(ECHOLAB_XTERM STREQUAL "debian")
  echolab_debian_xterm(${debian_xterm_js})
  echolab_classic_page(${PROJECT_BINARY_DIR}/echolab.html ${debian_xterm_js} ${debian_xterm_css})
elseif(ECHOLAB_XTERM STREQUAL "npm")
  echolab_classic_page(${PROJECT_BINARY_DIR}/echolab.html
    ${ECHOLAB_NODE_MODULES}/@xterm/xterm/lib/xterm.js ${ECHOLAB_NODE_MODULES}/@xterm/xterm/css/xterm.css)
  # The same page with Debian's component too, for the page tests, where
  # node-xterm and esbuild are installed.
  find_program(ESBUILD esbuild)
  if(BUILD_TESTING AND ESBUILD AND EXISTS ${ECHOLAB_DEBIAN_XTERM}/lib/xterm.js)
    echolab_debian_xterm(${debian_xterm_js})
    echolab_classic_page(${PROJECT_BINARY_DIR}/echolab-debian-xterm.html ${debian_xterm_js} ${debian_xterm_css})
    set(ECHOLAB_DEBIAN_XTERM_PAGE ${PROJECT_BINARY_DIR}/echolab-debian-xterm.html)
  endif()
else()
  message(FATAL_ERROR "ECHOLAB_XTERM is npm or debian, not ${ECHOLAB_XTERM}")
endif()
add_custom_target(echolab-page ALL DEPENDS ${PROJECT_BINARY_DIR}/echolab.html ${ECHOLAB_DEBIAN_XTERM_PAGE})
endif()

if(BUILD_TESTING)
  add_subdirectory(tests/web)
endif()
