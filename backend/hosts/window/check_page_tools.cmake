# Stops the build with a clear message when the page's build tools are missing.
if(NOT EXISTS "${UI_DIR}/node_modules/esbuild/package.json")
  message(FATAL_ERROR
    "The page's build tools are missing (ui/node_modules). Run `npm ci` in ui/ first; "
    "scripts/run.sh and scripts/test.sh do this for you.")
endif()
